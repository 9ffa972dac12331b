// Test helpers: a temporary directory tree removed afterwards, and a scoped working directory.
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testing_support {

// Makes a uniquely named directory for a test and deletes its tree on destruction; a second class
// switches the working directory and restores the saved one. Declare a WorkingDir after the
// TempDir it enters, so that it is destroyed first and the process has left the directory before
// removal.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = fs::temp_directory_path() / ("lc-test-" + std::to_string(random()));
        // False means the name already exists, so another is drawn; other errors throw.
        if (fs::create_directory(candidate)) {
            root_ = candidate;
            path_ = candidate.string();
            return;
        }
    }
    throw std::runtime_error("cannot make a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Directories a test made unreadable must be opened up again to be removed.
    for (auto it = fs::recursive_directory_iterator(
             root_, fs::directory_options::skip_permission_denied, ignored);
         it != fs::recursive_directory_iterator(); it.increment(ignored)) {
        // is_directory follows links, so without the symlink test a link's target outside the tree
        // would have its permissions changed. Access is granted before increment tries to descend.
        if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
        }
    }
    fs::remove_all(root_, ignored);
}

std::string TempDir::file(std::string_view name, std::string_view content) const {
    fs::path p = root_ / fs::path(std::string(name));
    // Parents are not created: "a/b.txt" throws unless dir("a") ran first.
    write_bytes(p, content);
    return p.string();
}

std::string TempDir::dir(std::string_view name) const {
    fs::path p = root_ / fs::path(std::string(name));
    fs::create_directories(p);
    return p.string();
}

WorkingDir::WorkingDir(const fs::path& dir) : saved_(fs::current_path()) {
    fs::current_path(dir);
}

WorkingDir::~WorkingDir() {
    std::error_code ignored;
    fs::current_path(saved_, ignored);
}

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    // A missing or empty file yields an empty string, not an exception.
    text << in.rdbuf();
    return text.str();
}

void write_bytes(const fs::path& file, std::string_view content) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace testing_support
