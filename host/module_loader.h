// Loading the converter module at run time and finding a converter in it by export name, as a
// host of a plug-in module does.
#pragma once

#include <string>

#include "frame/conv_desc.h"

namespace vuk::host {

// One reference to the loaded module; the module stays loaded while any reference is held
// (the dynamic loader counts them), so each open conversion keeps its own.
class module_ref {
public:
  module_ref() = default;
  module_ref(const module_ref&) = delete;
  module_ref& operator=(const module_ref&) = delete;
  module_ref(module_ref&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  module_ref& operator=(module_ref&& other) noexcept;
  ~module_ref();

  explicit operator bool() const { return handle_ != nullptr; }

private:
  friend struct loaded_converter load_converter(const char*, const char*);
  void* handle_ = nullptr;
};

struct loaded_converter {
  module_ref module;
  vuk_converter convert = nullptr;  // null on error
  int code = 0;                     // errno-style: ENOENT for a missing file or export
  std::string error;                // names the path and the export
};

// The module file beside the library (or program) this code is linked into.
std::string default_module_path();

// Loads the module at `path` (null: default_module_path()) and looks up `export_name`.
loaded_converter load_converter(const char* path, const char* export_name);

}  // namespace vuk::host
