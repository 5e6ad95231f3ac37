#pragma once
// A scratch folder for benchmarks that touch real files, removed afterwards.
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "core/paths.hpp"

namespace pebbbblers::bench_support {

struct Scratch {
  std::string root;
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pebbbblers-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    root = canonical_or_given(root);
  }
  ~Scratch() { std::filesystem::remove_all(root); }
};

}  // namespace pebbbblers::bench_support
