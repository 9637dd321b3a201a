// Loading the converter module at run time and finding a converter in it by export name, as a
// host of a plug-in module does.
#pragma once

#include <string>

#include "frame/conv_desc.h"

namespace vuk::host {

struct loaded_converter {
  vuk_converter convert = nullptr;  // null on error
  int code = 0;                     // errno-style: ENOENT for a missing file or export
  std::string error;                // names the path and the export
};

// The module file beside the library (or program) this code is linked into.
std::string default_module_path();

// The converter `export_name` of the module at `path` (null: default_module_path()). A module is
// loaded on the first open that names it and then stays loaded for the rest of the process, as
// iconv keeps its modules: each open after that only looks its converter up, where loading again
// would map, relocate and initialise the module anew when no other conversion held it. A module
// that cannot be loaded is tried again on the next open.
loaded_converter load_converter(const char* path, const char* export_name);

}  // namespace vuk::host
