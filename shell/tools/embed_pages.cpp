// Build tool: compresses every file of a built page folder with brotli into
// one blob and writes the table the desktop library serves them from. It
// also hashes the start page's one inline script for the content security
// policy, and fails unless there is exactly one.
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The attribute names of a start tag's inside ("script type=module src=x").
std::vector<std::string> attribute_names(const std::string& tag) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/')) ++i;
    std::size_t start = i;
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '=' && tag[i] != '/') ++i;
    if (i > start) names.push_back(lower(tag.substr(start, i - start)));
    while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
    if (i < tag.size() && tag[i] == '=') {
      ++i;
      while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
        char q = tag[i++];
        while (i < tag.size() && tag[i] != q) ++i;
        ++i;
      } else {
        while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i]))) ++i;
      }
    }
  }
  return names;
}

// Bodies of the script elements that carry no src.
bool inline_scripts(const std::string& html, std::vector<std::string>& out, std::string& why) {
  const std::string low = lower(html);
  std::size_t pos = 0;
  for (;;) {
    std::size_t open = low.find("<script", pos);
    if (open == std::string::npos) return true;
    std::size_t after = open + 7;
    if (after < low.size() && low[after] != '>' && !std::isspace(static_cast<unsigned char>(low[after])) &&
        low[after] != '/') {
      pos = after;
      continue;
    }
    std::size_t i = after;
    char quote = 0;
    for (; i < html.size(); ++i) {
      if (quote) {
        if (html[i] == quote) quote = 0;
      } else if (html[i] == '"' || html[i] == '\'') {
        quote = html[i];
      } else if (html[i] == '>') {
        break;
      }
    }
    if (i >= html.size()) {
      why = "a script tag in index.html is not closed";
      return false;
    }
    std::vector<std::string> names = attribute_names(html.substr(after, i - after));
    std::size_t body_start = i + 1;
    std::size_t close = low.find("</script", body_start);
    if (close == std::string::npos) {
      why = "a script element in index.html has no end tag";
      return false;
    }
    if (std::find(names.begin(), names.end(), "src") == names.end())
      out.push_back(html.substr(body_start, close - body_start));
    pos = close + 8;
  }
}

std::string sha256_base64(const std::string& text) {
  GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
  g_checksum_update(sum, reinterpret_cast<const guchar*>(text.data()), static_cast<gssize>(text.size()));
  guint8 digest[32];
  gsize len = sizeof digest;
  g_checksum_get_digest(sum, digest, &len);
  g_checksum_free(sum);
  gchar* b64 = g_base64_encode(digest, len);
  std::string out(b64);
  g_free(b64);
  return out;
}

std::string escaped(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c < 0x20 || c >= 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

std::string c_string(const std::string& s) { return "\"" + escaped(s) + "\""; }

bool write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << bytes;
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: embed_pages <page folder> <table.cpp> <blob.bin> <symbol>\n";
    return 2;
  }
  const fs::path root = argv[1], table_path = argv[2], blob_path = argv[3];
  const std::string symbol = argv[4];
  std::error_code ec;
  if (!fs::is_directory(root, ec)) {
    std::cerr << "embed_pages: " << root << " is not a folder\n";
    return 1;
  }
  std::vector<std::pair<std::string, fs::path>> files;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    files.emplace_back("/" + fs::relative(it->path(), root).generic_string(), it->path());
  }
  if (ec) {
    std::cerr << "embed_pages: cannot list " << root << ": " << ec.message() << "\n";
    return 1;
  }
  std::sort(files.begin(), files.end());

  std::string hash;
  std::string blob;
  std::ostringstream rows;
  for (const auto& [path, file] : files) {
    const std::string bytes = read_file(file);
    if (path == "/index.html") {
      std::vector<std::string> scripts;
      std::string why;
      if (!inline_scripts(bytes, scripts, why)) {
        std::cerr << "embed_pages: " << why << "\n";
        return 1;
      }
      if (scripts.size() != 1) {
        std::cerr << "embed_pages: index.html must hold exactly one inline script, it holds " << scripts.size()
                  << "\n";
        return 1;
      }
      hash = sha256_base64(scripts.front());
    }
    std::size_t bound = BrotliEncoderMaxCompressedSize(bytes.size());
    if (bound == 0) bound = bytes.size() + 1024;
    std::string packed(bound, '\0');
    std::size_t packed_size = packed.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const uint8_t*>(bytes.data()), &packed_size,
                               reinterpret_cast<uint8_t*>(packed.data()))) {
      std::cerr << "embed_pages: cannot compress " << path << "\n";
      return 1;
    }
    rows << "    {" << c_string(path) << ", " << blob.size() << "u, " << packed_size << "u, " << bytes.size()
         << "u},\n";
    blob.append(packed.data(), packed_size);
  }
  if (hash.empty()) {
    std::cerr << "embed_pages: " << root << " has no index.html\n";
    return 1;
  }

  std::ostringstream cpp;
  cpp << "// Generated by embed_pages from " << root.generic_string() << "; do not edit.\n"
      << "#include \"shell/pages.hpp\"\n\n"
      << "asm(\".section .rodata\\n.balign 16\\n.hidden " << symbol << "_blob\\n.type " << symbol
      << "_blob, @object\\n" << symbol << "_blob:\\n.incbin \\\"" << escaped(escaped(fs::absolute(blob_path).string()))
      << "\\\"\\n.byte 0\\n.previous\\n\");\n"
      << "extern \"C\" const unsigned char " << symbol << "_blob[];\n\n"
      << "namespace {\nconst pebbbblers::PageFile kFiles[] = {\n" << rows.str() << "};\n}  // namespace\n\n"
      << "namespace pebbbblers {\nextern const PageSet " << symbol << ";\nconst PageSet " << symbol << " = {kFiles, "
      << files.size() << "u, " << symbol << "_blob, " << c_string(hash) << "};\n}  // namespace pebbbblers\n";
  if (!write_file(blob_path, blob) || !write_file(table_path, cpp.str())) {
    std::cerr << "embed_pages: cannot write the output\n";
    return 1;
  }
  return 0;
}
