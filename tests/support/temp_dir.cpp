/*
 * Each TempDir makes a uniquely named folder under the system temporary directory and deletes it,
 * with its contents, when destroyed; writeText and readText move whole files as raw bytes.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zulmo::test {

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zulmo-test-XXXXXX").string();
  // mkdtemp fills in the X's in place, so pattern then names the created folder.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Restores owner rights so that remove_all can enter folders a test locked; errors are ignored
  // so the destructor never throws.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  std::filesystem::remove_all(path_, ec);
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string readText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

}  // namespace zulmo::test
