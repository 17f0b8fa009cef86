/*
 * Cuts a script in one pass from left to right. Each step consumes either one plain character or a
 * whole comment, quoted text or dollar-quoted body, so a ';' is seen as an end only outside of
 * these. The text since the last cut becomes a statement when the step has met something other
 * than blanks and comments in it. A Splitter serves one run, because the result is moved out.
 */
#include "tools/smshost/sql_script.h"

#include <cctype>

namespace sptavrel::host {
namespace {

class Splitter {
 public:
  explicit Splitter(std::string_view s) : s_(s) {}

  std::vector<SqlStatement> Run() {
    while (i_ < s_.size()) Step();
    Flush(s_.size());
    return std::move(out_);
  }

 private:
  // Past the end this gives a zero character, so looking ahead needs no test of the length.
  char At(size_t k) const { return k < s_.size() ? s_[k] : '\0'; }

  void Step() {
    char c = s_[i_];
    if (!content_ && !std::isspace(static_cast<unsigned char>(c)) && !StartsComment()) {
      content_ = true;
      // The line number is that of the first real character, while the text still holds the
      // comments before it.
      begin_line_ = line_;
    }
    // The newline itself is left for the next step.
    if (c == '-' && At(i_ + 1) == '-') return SkipTo("\n", false);
    if (c == '/' && At(i_ + 1) == '*') return SkipBlockComment();
    if (c == '\'') return SkipQuoted('\'', Escaped());
    if (c == '"') return SkipQuoted('"', false);
    if (c == '$' && SkipDollarQuote()) return;
    if (c == ';') {
      Flush(i_);
      start_ = i_ + 1;
    }
    Advance(1);
  }
  bool StartsComment() const {
    return (s_[i_] == '-' && At(i_ + 1) == '-') || (s_[i_] == '/' && At(i_ + 1) == '*');
  }
  // E'...' takes backslash escapes.
  bool Escaped() const { return i_ > 0 && (s_[i_ - 1] == 'E' || s_[i_ - 1] == 'e'); }

  // i_ moves only here, which keeps line_ in step with it.
  void Advance(size_t n) {
    for (size_t k = 0; k < n && i_ < s_.size(); ++k, ++i_)
      if (s_[i_] == '\n') ++line_;
  }
  void SkipTo(std::string_view end, bool include) {
    size_t at = s_.find(end, i_);
    size_t stop = at == std::string_view::npos ? s_.size() : at + (include ? end.size() : 0);
    Advance(stop - i_);
  }
  void SkipBlockComment() {
    int depth = 0;
    do {
      if (At(i_) == '/' && At(i_ + 1) == '*') {
        ++depth;
        Advance(2);
      } else if (At(i_) == '*' && At(i_ + 1) == '/') {
        --depth;
        Advance(2);
      } else {
        Advance(1);
      }
    } while (depth > 0 && i_ < s_.size());
  }
  void SkipQuoted(char quote, bool backslash) {
    Advance(1);
    while (i_ < s_.size()) {
      // The escaped character is skipped with its backslash, so E'\'' does not end at the second
      // quote.
      if (backslash && s_[i_] == '\\') {
        Advance(2);
      } else if (s_[i_] == quote) {
        Advance(1);
        if (At(i_) != quote) return;  // a doubled quote stands for itself
        Advance(1);
      } else {
        Advance(1);
      }
    }
  }
  // $$ or $tag$ ... the same tag. False when the '$' begins no tag ($1, a name's $).
  bool SkipDollarQuote() {
    // After a letter, digit or underscore the '$' is part of a name.
    if (i_ > 0 && (std::isalnum(static_cast<unsigned char>(s_[i_ - 1])) || s_[i_ - 1] == '_'))
      return false;
    size_t k = i_ + 1;
    while (k < s_.size() && (std::isalpha(static_cast<unsigned char>(s_[k])) || s_[k] == '_' ||
                             (k > i_ + 1 && std::isdigit(static_cast<unsigned char>(s_[k])))))
      ++k;
    if (At(k) != '$') return false;
    // The tag keeps both dollar signs: $fn$ is searched for as these four characters, from behind
    // the opening one.
    std::string tag(s_.substr(i_, k - i_ + 1));
    Advance(tag.size());
    SkipTo(tag, true);
    return true;
  }
  void Flush(size_t end) {
    // Blanks and comments after the last ';' leave content_ false and add nothing.
    if (content_) out_.push_back({begin_line_, std::string(s_.substr(start_, end - start_))});
    content_ = false;
  }

  std::string_view s_;
  size_t i_ = 0, start_ = 0, line_ = 1, begin_line_ = 1;
  bool content_ = false;
  std::vector<SqlStatement> out_;
};

}  // namespace

std::vector<SqlStatement> SplitSqlScript(std::string_view script) { return Splitter(script).Run(); }

}  // namespace sptavrel::host
