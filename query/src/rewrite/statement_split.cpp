/*
 * Walks a text once and cuts it into statements, gathering bytes in a buffer that is emitted at
 * each semicolon found by the main loop. Quoted runs, dollar runs and comments are consumed whole
 * by their own methods, which is what hides the semicolons inside them. The methods share the
 * position and the buffer, so each must advance the one and fill the other before it returns.
 */
#include "query/src/rewrite/statement_split.h"

#include "query/src/rewrite/sql_text.h"

namespace rerazuder::query::rewrite {

namespace {

// Good for one run() only: the position is not reset and the pieces are moved out. The text is
// held as a view and must outlive the run, while the pieces own their bytes.
class Splitter {
public:
    explicit Splitter(std::string_view text) : text_(text) {}

    std::vector<std::string> run() {
        while (pos_ < text_.size()) {
            const char c = text_[pos_];
            if (c == '"' || c == '\'') {
                // An unclosed quote has already taken the rest of the text into the buffer, which
                // goes out below as the last piece.
                if (!quoted(c)) break;
            } else if (c == '$' && dollar_quote()) {
                if (ended_) break;
            } else if (c == '-' && next_is('-')) {
                line_comment();
            } else if (c == '/' && next_is('*')) {
                block_comment();
            } else if (c == ';') {
                buffer_.push_back(';');
                ++pos_;
                emit();
            } else {
                buffer_.push_back(c);
                ++pos_;
            }
        }
        // The tail after the last semicolon: "a; b" gives "a;" and " b".
        if (!trim(buffer_).empty()) pieces_.push_back(buffer_);
        return std::move(pieces_);
    }

private:
    bool next_is(char c) const { return pos_ + 1 < text_.size() && text_[pos_ + 1] == c; }

    void emit() {
        const std::string_view trimmed = trim(buffer_);
        // The view points into the buffer, so it is tested before the clear. For "a;;" the second
        // piece is a bare semicolon and is dropped; a comment followed by a semicolon is kept.
        if (!trimmed.empty() && trimmed != ";") pieces_.push_back(buffer_);
        buffer_.clear();
    }

    // False when the text ended inside the run.
    bool quoted(char quote) {
        buffer_.push_back(quote);
        ++pos_;
        while (pos_ < text_.size()) {
            const char c = text_[pos_++];
            buffer_.push_back(c);
            if (c != quote) continue;
            if (pos_ < text_.size() && text_[pos_] == quote) {
                buffer_.push_back(quote);
                ++pos_;
                continue;
            }
            return true;
        }
        return false;
    }

    // False when the dollar sign opens no run (it is then an ordinary byte,
    // handled by the caller's next branch). Sets ended_ when unterminated.
    bool dollar_quote() {
        std::size_t i = pos_ + 1;
        while (i < text_.size() && is_ascii_alnum(text_[i])) ++i;
        // Without a closing dollar sign, as in $1, only the dollar sign is taken and run() reads
        // what follows as usual.
        if (i >= text_.size() || text_[i] != '$') {
            buffer_.push_back('$');
            ++pos_;
            return true;
        }
        const std::string_view delimiter = text_.substr(pos_, i + 1 - pos_);
        buffer_.append(delimiter);
        pos_ = i + 1;
        const std::size_t close = text_.find(delimiter, pos_);
        if (close == std::string_view::npos) {
            buffer_.append(text_.substr(pos_));
            pos_ = text_.size();
            ended_ = true;
            return true;
        }
        buffer_.append(text_.substr(pos_, close + delimiter.size() - pos_));
        pos_ = close + delimiter.size();
        return true;
    }

    void line_comment() {
        // The line feed is left for run() to copy, so the hyphens still end where the comment did.
        while (pos_ < text_.size() && text_[pos_] != '\n') {
            buffer_.push_back('-');
            ++pos_;
        }
    }

    void block_comment() {
        buffer_.append("/*");
        pos_ += 2;
        int depth = 1;
        while (depth > 0 && pos_ + 2 <= text_.size()) {
            if (text_[pos_] == '*' && text_[pos_ + 1] == '/') {
                buffer_.append("*/");
                pos_ += 2;
                --depth;
            } else if (text_[pos_] == '/' && text_[pos_ + 1] == '*') {
                buffer_.append("/*");
                pos_ += 2;
                ++depth;
            } else {
                buffer_.push_back(text_[pos_++]);
            }
        }
    }

    std::string_view text_;
    std::size_t pos_ = 0;
    std::string buffer_;
    std::vector<std::string> pieces_;
    bool ended_ = false;
};

}  // namespace

std::vector<std::string> split_sql_statements(std::string_view text) { return Splitter(text).run(); }

}  // namespace rerazuder::query::rewrite
