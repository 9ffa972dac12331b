// A model of a terminal's screen, for tests of what a program draws on it: rows of cells, a
// cursor, the deferred wrap of VT100-style terminals (a character in the last column leaves the
// cursor there; the next one wraps to a new row), and a resize of either kind: one that cuts
// every row to the new width (xterm), or one that reflows the lines, joining the rows a line
// wrapped into and wrapping them again at the new width (tmux, VTE, Windows Terminal). ESC [ J
// (erase to the screen's end) and ESC [ K (to the row's end) erase from the cursor; other escape
// sequences are passed over.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace testing_support {

class Screen {
  public:
    enum class Resizing { cut, reflow };

    explicit Screen(std::size_t columns, Resizing resizing = Resizing::cut)
        : columns_(columns), resizing_(resizing) {}

    void write(std::string_view bytes) {
        for (char c : bytes) put(c);
    }

    void resize(std::size_t columns) {
        if (resizing_ == Resizing::reflow) {
            reflow(columns);
            return;
        }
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
    // Joins each line's wrapped rows and wraps them again at `columns`; the cursor stays on the
    // character it was on.
    void reflow(std::size_t columns) {
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        wrapped_.resize(rows_.size(), false);
        std::vector<std::string> rows;
        std::vector<bool> wrapped;
        std::size_t row = 0;
        std::size_t column = 0;
        for (std::size_t first = 0; first < rows_.size();) {
            std::string line;
            std::size_t cursor = std::string::npos;
            std::size_t last = first;
            for (;; ++last) {
                if (last == row_) cursor = line.size() + column_ + (pending_ ? 1 : 0);
                line += rows_[last];
                if (!wrapped_[last] || last + 1 == rows_.size()) break;
            }
            if (cursor == std::string::npos) {
                std::size_t end = line.find_last_not_of(' ');
                line.resize(end == std::string::npos ? 0 : end + 1);
            }
            const std::size_t start = rows.size();
            for (std::size_t at = 0; at == 0 || at < line.size(); at += columns) {
                rows.push_back(line.substr(at, columns));
                wrapped.push_back(at + columns < line.size());
            }
            if (cursor != std::string::npos) {
                row = start + std::min(cursor / columns, rows.size() - start - 1);
                column = std::min(cursor - (row - start) * columns, columns - 1);
            }
            first = last + 1;
        }
        rows_ = rows;
        wrapped_ = wrapped;
        row_ = row;
        column_ = column;
        columns_ = columns;
        pending_ = false;
    }

    // Erases the cursor's row from the cursor on, and with `below` every row under it.
    void erase(bool below) {
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        wrapped_.resize(rows_.size(), false);
        if (rows_[row_].size() > column_) rows_[row_].resize(column_);
        wrapped_[row_] = false;
        if (below) {
            rows_.resize(row_ + 1);
            wrapped_.resize(row_ + 1);
        }
        pending_ = false;
    }

    void put(char c) {
        if (escape_ == 1) {
            escape_ = c == '[' ? 2 : 0;
            return;
        }
        if (escape_ == 2) {
            if (c < 0x40 || c > 0x7e) {
                parameters_ += c;
                return;
            }
            escape_ = 0;
            if ((c == 'J' || c == 'K') && (parameters_.empty() || parameters_ == "0")) {
                erase(c == 'J');
            }
            return;
        }
        switch (c) {
            case '\x1b':
                escape_ = 1;
                parameters_.clear();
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
            if (wrapped_.size() <= row_) wrapped_.resize(row_ + 1, false);
            wrapped_[row_] = true;
            ++row_;
            column_ = 0;
            pending_ = false;
            ++wraps_;
        }
        if (rows_.size() <= row_) rows_.resize(row_ + 1);
        if (wrapped_.size() < rows_.size()) wrapped_.resize(rows_.size(), false);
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
    Resizing resizing_;
    std::vector<std::string> rows_;
    std::vector<bool> wrapped_;  // the row's line goes on in the next row
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    bool pending_ = false;
    int escape_ = 0;
    std::string parameters_;  // of the escape sequence being read
    std::size_t wraps_ = 0;
};

}  // namespace testing_support
