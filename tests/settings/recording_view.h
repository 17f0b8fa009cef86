// A view without widgets for the dialog's logic: it keeps the control values and the list, and
// records every box the logic shows.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "src/settings/settings_view.h"

namespace sptavrel::testing {

// Stands in for the settings dialog in memory, so tests can drive the logic and read back what it
// did. Edits and checks live in arrays indexed by their enum values, and the list is a vector with
// one selected index. The logic's boxes are appended to `boxes` in the order shown, and questions
// are answered from `answers`. Changing a value or the selection here calls nothing in the logic,
// so a test must call the matching click handler itself.
struct ShownBox {
  enum Kind { kMessage, kBox, kQuestion, kError } kind;
  std::string text;
  std::string caption;
  bool information = false;
};

class RecordingView : public TSettingsView {
 public:
  RecordingView() { edits_[static_cast<int>(TEditId::edtReserve)] = "0"; }

  std::string Text(TEditId id) const override { return edits_[static_cast<int>(id)]; }
  void SetText(TEditId id, const std::string& text) override {
    edits_[static_cast<int>(id)] = text;
  }
  bool Checked(TCheckId id) const override { return checks_[static_cast<int>(id)]; }
  void SetChecked(TCheckId id, bool on) override { checks_[static_cast<int>(id)] = on; }

  int ItemCount() const override { return static_cast<int>(items_.size()); }
  std::string ItemText(int index) const override { return items_.at(index); }
  void AddItem(const std::string& text) override { items_.push_back(text); }
  void DeleteItem(int index) override {
    // The index must name an existing item; it is not checked here.
    items_.erase(items_.begin() + index);
    // The selection is dropped only when it falls past the end: with three items and index 2
    // selected, a deletion leaves two, and 2 >= 2 gives -1.
    if (index_ >= ItemCount()) index_ = -1;
  }
  void ClearItems() override {
    items_.clear();
    index_ = -1;
  }
  int ItemIndex() const override { return index_; }
  // An index outside the list clears the selection, so index_ is either -1 or a valid position.
  void SetItemIndex(int index) override { index_ = index >= 0 && index < ItemCount() ? index : -1; }

  void ShowMessage(const std::string& text) override {
    boxes.push_back({ShownBox::kMessage, text, "", false});
  }
  void MessageBox(const std::string& text, const std::string& caption, bool information) override {
    boxes.push_back({ShownBox::kBox, text, caption, information});
  }
  bool AskYesNo(const std::string& text) override {
    boxes.push_back({ShownBox::kQuestion, text, "", true});
    // Read before the pop, as front() on an empty deque is undefined.
    bool yes = answers.empty() || answers.front();
    if (!answers.empty()) answers.pop_front();
    return yes;
  }
  void ShowError(const std::string& text) override {
    boxes.push_back({ShownBox::kError, text, "", false});
  }
  void CloseDialog(bool ok) override { closed = ok; }

  // What a user's click on a radio button does: it ticks it and unticks its partner.
  void ClickRadio(TCheckId id) {
    // Radio buttons are paired by their offset from srbMNormal, and flipping the lowest bit finds
    // the partner: 0 with 1, 2 with 3. This holds only while the ids from srbMNormal on are
    // contiguous and each pair starts at an even offset.
    int i = static_cast<int>(id);
    int first = static_cast<int>(TCheckId::srbMNormal);
    int partner = first + (((i - first) ^ 1));
    checks_[i] = true;
    checks_[partner] = false;
  }

  std::vector<ShownBox> boxes;
  std::deque<bool> answers;  // answers to AskYesNo; Yes when empty
  // Empty until the logic closes the dialog, so a test can tell "still open" from "closed with
  // false".
  std::optional<bool> closed;

 private:
  std::array<std::string, kEditCount> edits_{};
  std::array<bool, kCheckCount> checks_{};
  std::vector<std::string> items_;
  int index_ = -1;
};

}  // namespace sptavrel::testing
