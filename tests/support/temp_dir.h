// Test helpers: a temporary directory tree removed afterwards, and a scoped working directory.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace testing_support {

class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // The directory's path, as a narrow string a user could type.
    const std::string& path() const { return path_; }
    std::filesystem::path fs_path() const { return root_; }

    // Creates the file `name` (relative to the directory) with `content`; returns its path.
    std::string file(std::string_view name, std::string_view content = {}) const;
    // Creates the directory `name` (and its parents); returns its path.
    std::string dir(std::string_view name) const;

  private:
    std::filesystem::path root_;
    std::string path_;
};

// Changes the working directory for its lifetime.
class WorkingDir {
  public:
    explicit WorkingDir(const std::filesystem::path& dir);
    ~WorkingDir();
    WorkingDir(const WorkingDir&) = delete;
    WorkingDir& operator=(const WorkingDir&) = delete;

  private:
    std::filesystem::path saved_;
};

std::string read_text(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view content);

}  // namespace testing_support
