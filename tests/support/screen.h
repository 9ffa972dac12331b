// A model of a terminal's screen, for tests of what a program draws on it: rows of cells, a
// cursor, the deferred wrap of VT100-style terminals (a character in the last column leaves the
// cursor there; the next one wraps to a new row), and a resize that cuts every row to the new
// width, as terminals that do not reflow their rows do. Escape sequences are passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class Screen {
  public:
    explicit Screen(std::size_t columns) : columns_(columns) {}

    void write(std::string_view bytes) {
        for (char c : bytes) put(c);
    }

    void resize(std::size_t columns) {
        columns_ = columns;
        for (std::string& row : rows_) {
            if (row.size() > columns_) row.resize(columns_);
        }
        if (column_ >= columns_) column_ = columns_ - 1;
        pending_ = false;
    }

    // The rows as they show, trailing blanks left out.
    std::vector<std::string> rows() const {
        std::vector<std::string> shown;
        for (const std::string& row : rows_) {
            std::size_t end = row.find_last_not_of(' ');
            shown.push_back(end == std::string::npos ? "" : row.substr(0, end + 1));
        }
        return shown;
    }

    std::size_t row() const { return row_; }
    // How often a character was wrapped to a new row.
    std::size_t wraps() const { return wraps_; }
    std::size_t columns() const { return columns_; }

  private:
    void put(char c) {
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
            return;
        }
        if (escape_ == 2) {
            if (c >= 0x40 && c <= 0x7e) escape_ = 0;
            return;
        }
        switch (c) {
            case '\x1b':
                escape_ = 1;
                return;
            case '\r':
                column_ = 0;
                pending_ = false;
                return;
            case '\n':
                ++row_;
                pending_ = false;
                return;
            case '\a':
                return;
            default:
                break;
        }
        if (pending_) {
            ++row_;
            column_ = 0;
            pending_ = false;
            ++wraps_;
        }
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        std::string& row = rows_[row_];
        if (row.size() <= column_) row.resize(column_ + 1, ' ');
        row[column_] = c;
        if (column_ + 1 >= columns_) {
            pending_ = true;
        } else {
            ++column_;
        }
    }

    std::size_t columns_;
    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    bool pending_ = false;
    int escape_ = 0;
    std::size_t wraps_ = 0;
};

}  // namespace testing_support
