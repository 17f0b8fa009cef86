// The seam between the settings dialog's behaviour (TTavrelSetLogic, no Qt, inside
// libSPTavrel.so) and its form (TfrmTavrelSet, Qt, inside libSPTavrelUi.so).
//
// The logic must live beside the plug-in's TavrelConfig, so it cannot be linked into the UI
// library (that would give the UI library a second, empty configuration). The plug-in hands the
// UI library a TSettingsController; the form implements TSettingsView and routes its events to the
// controller. Both are plain virtual interfaces, compiled from this one header on both sides.
//
// Thread safety: both are used only on the thread that runs the dialog (the host's UI thread).
#pragma once

#include <string>

namespace sptavrel {

// The edits whose texts the logic reads and writes.
enum class TEditId {
  edtWebAddress,
  edtPipeName,
  edtPipeNo,
  edtSendThreadCnt,
  edtUserName,
  edtFetchMaxCnt,
  edtPassword,
  edtFetchPauseSecond,
  edtInDay,
  edtStatusPauseMinute,
  edtReserve,
};
inline constexpr int kEditCount = 11;

// Check boxes and radio buttons.
enum class TCheckId {
  ckbSendToMobile,
  ckbSendToUnicom,
  ckbSendToTelecom,
  ckbUseSendThread,
  ckbUseReceiveThread,
  ckbUseStatusThread,
  srbMNormal,
  srbMLong,
  srbUNormal,
  srbULong,
  srbTNormal,
  srbTLong,
};
inline constexpr int kCheckCount = 12;

// The control's object name ("edtWebAddress", "srbMLong", ...).
inline const char* ControlName(TEditId id) {
  static const char* const kNames[kEditCount] = {
      "edtWebAddress", "edtPipeName",          "edtPipeNo",   "edtSendThreadCnt",
      "edtUserName",   "edtFetchMaxCnt",       "edtPassword", "edtFetchPauseSecond",
      "edtInDay",      "edtStatusPauseMinute", "edtReserve"};
  return kNames[static_cast<int>(id)];
}
inline const char* ControlName(TCheckId id) {
  static const char* const kNames[kCheckCount] = {
      "ckbSendToMobile",     "ckbSendToUnicom",    "ckbSendToTelecom", "ckbUseSendThread",
      "ckbUseReceiveThread", "ckbUseStatusThread", "srbMNormal",       "srbMLong",
      "srbUNormal",          "srbULong",           "srbTNormal",       "srbTLong"};
  return kNames[static_cast<int>(id)];
}

// What the logic needs of the form. Texts are UTF-8.
class TSettingsView {
 public:
  virtual ~TSettingsView() = default;

  virtual std::string Text(TEditId id) const = 0;
  virtual void SetText(TEditId id, const std::string& text) = 0;
  virtual bool Checked(TCheckId id) const = 0;
  // Unticking a radio button leaves its group with none ticked.
  virtual void SetChecked(TCheckId id, bool on) = 0;

  // lstPipeList. Changing the entries or the selection from here never runs lstPipeListClick.
  virtual int ItemCount() const = 0;
  virtual std::string ItemText(int index) const = 0;
  virtual void AddItem(const std::string& text) = 0;
  virtual void DeleteItem(int index) = 0;
  virtual void ClearItems() = 0;
  virtual int ItemIndex() const = 0;         // -1: no entry selected
  virtual void SetItemIndex(int index) = 0;  // -1 or out of range: no entry selected

  // Modal boxes on the dialog.
  virtual void ShowMessage(const std::string& text) = 0;  // the simple box: text and OK
  virtual void MessageBox(const std::string& text, const std::string& caption,
                          bool information) = 0;  // OK button
  // The information kind with Yes and No; true only for Yes.
  virtual bool AskYesNo(const std::string& text) = 0;
  // The framework's standard error box for an error that left an event handler.
  virtual void ShowError(const std::string& text) = 0;

  // Ends the modal dialog with the OK (true) or cancel (false) result.
  virtual void CloseDialog(bool ok) = 0;
};

// The dialog's behaviour as the form sees it. Handlers never throw: an error that leaves one is
// shown with ShowError.
class TSettingsController {
 public:
  virtual ~TSettingsController() = default;

  // Binds the view (not owned; it outlives the dialog run) and runs LoadPipeList.
  virtual void Open(TSettingsView* view) = 0;
  // Forgets the view; the records are freed with the controller.
  virtual void Close() = 0;

  virtual void lstPipeListClick() = 0;
  virtual void lstPipeListKeyDown(int virtual_key) = 0;
  virtual void btnAddClick() = 0;
  virtual void btnDeleteClick() = 0;
  virtual void btnOKClick() = 0;
  virtual void btnQueryClick() = 0;

  // Full path of the dialog's icon "mvico.ico" in the host's folder; it may not exist.
  virtual std::string IconFile() const = 0;
};

// A key press in a digits-only edit passes when it is Backspace (8), Enter (13) or "0" to "9".
inline bool ValidateKeyPress(char16_t key) {
  return key == 8 || key == 13 || (key >= u'0' && key <= u'9');
}

}  // namespace sptavrel
