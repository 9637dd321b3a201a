#include "host/module_loader.h"

#include <dlfcn.h>

#include <cerrno>
#include <utility>

#ifndef VUK_MODULE_FILE_NAME
#define VUK_MODULE_FILE_NAME "libvukmod.so"
#endif

namespace vuk::host {

module_ref& module_ref::operator=(module_ref&& other) noexcept {
  std::swap(handle_, other.handle_);
  return *this;
}

module_ref::~module_ref() {
  if (handle_ != nullptr) dlclose(handle_);
}

std::string default_module_path() {
  // The address of this very function names the object it was linked into: the host library
  // when called from there, which is where the module is installed.
  Dl_info info{};
  std::string dir;
  if (dladdr(reinterpret_cast<void*>(&default_module_path), &info) != 0 &&
      info.dli_fname != nullptr) {
    dir = info.dli_fname;
    const std::size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string{} : dir.substr(0, slash + 1);
  }
  // Without a directory dlopen would search the library path instead of the host's own place.
  if (dir.empty()) dir = "./";
  return dir + VUK_MODULE_FILE_NAME;
}

loaded_converter load_converter(const char* path, const char* export_name) {
  loaded_converter r;
  const std::string file = path != nullptr ? std::string{path} : default_module_path();
  // A bare file name would make dlopen search the library path; a path given is taken as is.
  const std::string open_name = file.find('/') == std::string::npos ? "./" + file : file;
  dlerror();
  void* handle = dlopen(open_name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    r.code = ENOENT;
    r.error = "cannot load the converter module " + file + ": " + (why ? why : "unknown error");
    return r;
  }
  r.module.handle_ = handle;
  dlerror();
  void* symbol = dlsym(handle, export_name);
  if (symbol == nullptr) {
    r.code = ENOENT;
    r.error = "the converter module " + file + " has no converter " + export_name;
    return r;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function pointer.
  r.convert = reinterpret_cast<vuk_converter>(symbol);
  return r;
}

}  // namespace vuk::host
