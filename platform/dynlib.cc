/*
 * Thin wrappers over dlopen, dlsym and dlclose that accept a null handle.
 */
#include "platform/dynlib.h"

#include <dlfcn.h>

namespace orvel {

DynLibHandle dynlib_open(const char* soname) {
  return dlopen(soname, RTLD_NOW | RTLD_LOCAL);
}

void* dynlib_symbol(DynLibHandle lib, const char* name) {
  // A null handle gives null without reaching dlsym.
  if (lib == nullptr) return nullptr;
  return dlsym(lib, name);
}

void dynlib_close(DynLibHandle lib) {
  if (lib != nullptr) dlclose(lib);
}

}  // namespace orvel
