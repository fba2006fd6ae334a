/* A host built against an installed library: opens a handle, makes a room
 * and closes both again, checking every return code. */
#include <stdio.h>
#include <string.h>

#include "halvorn.h"

/* Builds against the installed header and library, prints the version, opens a handle with no
   configuration files, then creates and destroys room 1. A failed step prints the error string,
   closes the handle if one is open, and exits with 1. */
int main(void) {
  hvn_library_configuration configuration = {48000, 480, 2, false, 1};
  hvn_error_code result = HVN_ERROR_HANDLE_NULL;
  hvn_handle handle;

  printf("halvorn %s\n", hvn_get_version());
  handle = hvn_initialize_library(NULL, NULL, &result, configuration);
  if (handle == NULL || result != HVN_ERROR_NONE) {
    fprintf(stderr, "initialise: %s\n", hvn_error_code_to_string(result));
    return 1;
  }
  result = hvn_create_room(handle, 1);
  if (result != HVN_ERROR_NONE) {
    fprintf(stderr, "create room: %s\n", hvn_error_code_to_string(result));
    hvn_destroy_library(handle);
    return 1;
  }
  result = hvn_destroy_room(handle, 1);
  if (result != HVN_ERROR_NONE) {
    fprintf(stderr, "destroy room: %s\n", hvn_error_code_to_string(result));
    hvn_destroy_library(handle);
    return 1;
  }
  result = hvn_destroy_library(handle);
  if (result != HVN_ERROR_NONE) {
    fprintf(stderr, "destroy library: %s\n", hvn_error_code_to_string(result));
    return 1;
  }
  return 0;
}
