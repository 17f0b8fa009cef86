// The pipe settings form: real Qt widgets with the controls, captions, positions and tab order
// of the dialog, implementing TSettingsView and routing its events to a TSettingsController.
//
// Ownership: the form owns its widget tree (Qt parent-child); the controller is not owned and
// must outlive the form. The form calls controller->Open(this) when built and Close() when
// destroyed. Use on the thread of the QApplication only.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <array>
#include <string>

#include "src/settings/qt_message_box.h"
#include "src/settings/qt_translation.h"
#include "src/settings/settings_view.h"

class QAbstractButton;
class QLabel;
class QLineEdit;
class QPushButton;
class QGroupBox;
class QRadioButton;
class QCheckBox;

namespace sptavrel {

class TSingleChoiceList;

class TfrmTavrelSet : public QDialog, public TSettingsView {
  Q_OBJECT

 public:
  // Qt's own texts (message-box buttons, context menus) come from the translations in
  // `translations` while the form lives; without them the buttons get built-in texts.
  explicit TfrmTavrelSet(TSettingsController* logic, QWidget* parent = nullptr,
                         const QString& translations = QtTranslationsFolder());
  ~TfrmTavrelSet() override;

  // Centres the form on its screen and runs it modally; returns the QDialog result.
  int RunModal();

  std::string Text(TEditId id) const override;
  void SetText(TEditId id, const std::string& text) override;
  bool Checked(TCheckId id) const override;
  void SetChecked(TCheckId id, bool on) override;
  int ItemCount() const override;
  std::string ItemText(int index) const override;
  void AddItem(const std::string& text) override;
  void DeleteItem(int index) override;
  void ClearItems() override;
  int ItemIndex() const override;
  void SetItemIndex(int index) override;
  void ShowMessage(const std::string& text) override;
  void MessageBox(const std::string& text, const std::string& caption, bool information) override;
  bool AskYesNo(const std::string& text) override;
  void ShowError(const std::string& text) override;
  void CloseDialog(bool ok) override;

  QLineEdit* Edit(TEditId id) const { return edits_[static_cast<int>(id)]; }
  QAbstractButton* Check(TCheckId id) const { return checks_[static_cast<int>(id)]; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void SetUpForm();
  void BuildListAndButtons();
  void BuildEditsAndLabels();
  void BuildGroups();
  void BuildFooter();
  void ConnectEvents();
  void SetTabOrder();
  QLabel* AddLabel(const char* name, const char* caption, int left, int top, int width, int height,
                   QWidget* parent, bool red = false);
  QLineEdit* AddEdit(TEditId id, int left, int top, int width, int height);
  QPushButton* AddButton(const char* name, const char* caption, int left, int top, int width,
                         int height);
  QGroupBox* AddGroup(const char* name, const char* caption, int left, int top, int width,
                      int height);
  QCheckBox* AddCheckBox(TCheckId id, const char* caption, int left, int top, int width, int height,
                         QWidget* parent);
  QRadioButton* AddRadio(TCheckId id, const char* caption, int left, int top, int width, int height,
                         QWidget* parent);
  void MakeDigitsOnly(TEditId id);
  // Runs one of the library's message boxes on the form; returns the button pressed.
  QMessageBox::StandardButton RunBox(QMessageBox::Icon icon, const std::string& caption,
                                     const std::string& text, QMessageBox::StandardButtons buttons);

  TSettingsController* logic_;
  TQtTranslation translation_;
  std::array<QLineEdit*, kEditCount> edits_{};
  std::array<QAbstractButton*, kCheckCount> checks_{};
  TSingleChoiceList* lstPipeList = nullptr;
  QPushButton* btnAdd = nullptr;
  QPushButton* btnDelete = nullptr;
  QPushButton* btnQuery = nullptr;
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;
  QGroupBox* fgbSendType = nullptr;
  QGroupBox* fgbMobileType = nullptr;
  QGroupBox* fgbUnicomeType = nullptr;
  QGroupBox* fgbTelecomType = nullptr;
  QGroupBox* fgbThreadType = nullptr;
  // Set while the controller changes the list, so that only the user's moves count as clicks.
  bool changing_list_ = false;
};

}  // namespace sptavrel
