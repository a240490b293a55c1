#pragma once
// Where the ONNX Runtime library is loaded from (without ONNX Runtime's own headers, for the
// code that only asks where).

#include <filesystem>
#include <string>

namespace vocalith::onnx {

// The path the loader tries: $ORVAK_ONNXRUNTIME_LIB when set, else libonnxruntime.so.1 beside
// the program (the build tree, a portable copy) or in <prefix>/lib/orvak for <prefix>/bin/orvak;
// found in neither, the place of the program's layout, which the load error then names.
std::string ort_library_path();

// The same search for a program at `exe` ($ORVAK_ONNXRUNTIME_LIB aside).
std::string ort_library_path_for(const std::filesystem::path& exe);

}  // namespace vocalith::onnx
