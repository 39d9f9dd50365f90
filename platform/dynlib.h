// Shared libraries loaded at run time by name. Vendor libraries are found
// through the system loader's search only (a soname such as
// "libnvidia-ml.so.1"): never a path built from outside input, and never the
// current folder, which the loader does not search for a bare name.
#pragma once

namespace orvel {

// An opaque handle of a loaded library; nullptr means "not loaded".
using DynLibHandle = void*;

// Loads the library with every symbol resolved now and kept local to it.
// Returns nullptr when it cannot be loaded.
DynLibHandle dynlib_open(const char* soname);

// The address of an exported symbol, or nullptr when the library does not
// export it (or lib is nullptr).
void* dynlib_symbol(DynLibHandle lib, const char* name);

// Unloads a library loaded by dynlib_open; nullptr is ignored.
void dynlib_close(DynLibHandle lib);

// A function pointer from dynlib_symbol, converted to its declared type.
template <typename Fn>
Fn dynlib_function(DynLibHandle lib, const char* name) {
  return reinterpret_cast<Fn>(dynlib_symbol(lib, name));
}

}  // namespace orvel
