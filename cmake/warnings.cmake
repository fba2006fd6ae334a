# Common compile flags of every target of ours. Never -ffast-math: the engine
# tests NaN and signed zero. No contraction, so that single-precision results
# come out exactly as written.
add_compile_options(-ffp-contract=off -fno-fast-math)

if(HALVORN_SANITIZE)
  add_compile_options(-fsanitize=${HALVORN_SANITIZE} -fno-omit-frame-pointer -g -O1)
  add_link_options(-fsanitize=${HALVORN_SANITIZE})
  if(HALVORN_SANITIZE MATCHES "undefined")
    add_compile_options(-fno-sanitize-recover=undefined)
  endif()
endif()

function(halvorn_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
