/* A host linked with the shared library starts a thread with the smallest
 * stack the system allows. glibc takes the static TLS block of every loaded
 * library from each new thread's stack, so a library with a large one makes
 * pthread_create fail with EINVAL for small stacks, whether or not the
 * thread ever calls it. */
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "halvorn.h"

static void* read_version(void* version) {
  *(const char**)version = hvn_get_version();
  return NULL;
}

int main(void) {
  const size_t stack = PTHREAD_STACK_MIN;
  const char* version = NULL;
  pthread_attr_t attributes;
  pthread_t thread;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) rc = pthread_attr_setstacksize(&attributes, stack);
  if (rc != 0) {
    fprintf(stderr, "thread attributes: %s\n", strerror(rc));
    return 1;
  }
  rc = pthread_create(&thread, &attributes, read_version, &version);
  pthread_attr_destroy(&attributes);
  if (rc != 0) {
    fprintf(stderr, "pthread_create with a %zu-byte stack beside libhalvorn: %s\n", stack,
            strerror(rc));
    return 1;
  }
  rc = pthread_join(thread, NULL);
  if (rc != 0 || version == NULL) {
    fprintf(stderr, "pthread_join: %s\n", strerror(rc));
    return 1;
  }
  printf("a thread with a %zu-byte stack ran beside libhalvorn %s\n", stack, version);
  return 0;
}
