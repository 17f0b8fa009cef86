/*
 * Builds the pipe settings dialog from fixed pixel positions and connects it both ways to the
 * controller. User events go out through the button connections, the list's selection signal and
 * the event filter; the controller answers through the view methods, which read and write the
 * controls. Controls are kept in arrays indexed by their enum value, so they must be built before
 * anything looks them up, and the controller is opened last. A shared flag, changing_list_,
 * separates list changes made by the program from those made by the user. The message boxes share
 * one helper, and the dialog ends through accept or reject.
 */
#include "src/settings/tavrel_set_form.h"

#include <QApplication>
#include <QCheckBox>
#include <QFile>
#include <QFontMetrics>
#include <QGroupBox>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>

#include "src/settings/single_choice_list.h"

namespace sptavrel {
namespace {

// std::string holds UTF-8 on the controller's side; fromStdString decodes it, and toStdString in
// Text and ItemText is the way back.
QString Q(const std::string& s) { return QString::fromStdString(s); }

// Virtual key codes of the arrows, as the controller knows them.
int VirtualKey(int qt_key) {
  // Zero stands for "not an arrow", so eventFilter can test the result directly and leave other
  // keys to the list.
  switch (qt_key) {
    case Qt::Key_Left:
      return 37;
    case Qt::Key_Up:
      return 38;
    case Qt::Key_Right:
      return 39;
    case Qt::Key_Down:
      return 40;
    default:
      return 0;
  }
}

// A label whose runs of blanks an edit sits over. "宋体" draws a blank half as wide as its pixel
// size; a stand-in face draws it narrower, and the text after the blanks would slide under the
// edit. So each blank is given that width here, whatever the face.
class BlankKeepingLabel : public QLabel {
 public:
  using QLabel::QLabel;

 protected:
  // Replaces QLabel's own drawing completely. The caption is cut into alternating runs of blanks
  // and of other characters: a blank run only moves x, a text run is drawn and moves x by its
  // measured width. Alignment and word wrap set on the label have no effect here.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    QFontMetrics metrics(font());
    // pixelSize() is -1 for a font set in points; the average character width then serves as the
    // blank. A 12-pixel font gives blanks of 6.
    int blank = font().pixelSize() > 0 ? font().pixelSize() / 2 : metrics.averageCharWidth();
    // drawText takes the y of the baseline, not of the top, so the ascent is added to the top of
    // the vertically centred line.
    int baseline = (height() - metrics.height()) / 2 + metrics.ascent();
    int x = 0;
    const QString caption = text();
    for (qsizetype i = 0; i < caption.size();) {
      qsizetype j = i;
      // The character at i sets the kind of the run, so the scan below takes at least that one and
      // the outer loop moves on each time.
      bool blanks = caption[i] == ' ';
      while (j < caption.size() && (caption[j] == ' ') == blanks) ++j;
      QString run = caption.mid(i, j - i);
      if (blanks) {
        x += blank * static_cast<int>(run.size());
      } else {
        painter.drawText(x, baseline, run);
        x += metrics.horizontalAdvance(run);
      }
      i = j;
    }
  }
};

// Set on the dialog, so it reaches every edit in it. 42 is the character code of "*", shown for
// each password character; the readOnly selector greys the edits the user cannot type in.
constexpr char kEditStyle[] =
    "QLineEdit { border: 1px solid rgb(126,157,185); background: white; padding: 0px;"
    " lineedit-password-character: 42; }"
    "QLineEdit[readOnly=\"true\"] { background: palette(button); }";

}  // namespace

// The order matters: tab order and connections need the finished controls, and Open comes last
// because it loads the pipe list and so calls back into this view.
TfrmTavrelSet::TfrmTavrelSet(TSettingsController* logic, QWidget* parent,
                             const QString& translations)
    : QDialog(parent), logic_(logic), translation_(translations) {
  SetUpForm();
  BuildListAndButtons();
  BuildEditsAndLabels();
  BuildGroups();
  BuildFooter();
  SetTabOrder();
  ConnectEvents();
  logic_->Open(this);
}

// The controller must still exist here. Close runs in the destructor's body, before Qt deletes the
// child controls, so the controller lets go of the view while it is still whole.
TfrmTavrelSet::~TfrmTavrelSet() { logic_->Close(); }

void TfrmTavrelSet::SetUpForm() {
  setObjectName("frmTavrelSet");
  setWindowTitle("Tavrel接口设置");
  // CustomizeWindowHint turns off the default title bar buttons, so the frame has just what is
  // listed: a title and a close button.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                 Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
  // Controls are placed by absolute coordinates and no layout would move them, so the size is
  // fixed.
  setFixedSize(464, 523);
  setFont(TavrelFont());
  setLocale(DialogLocale());
  setStyleSheet(kEditStyle);
  // Asked for before Open, so IconFile has to work while the controller has no view yet.
  QString icon = Q(logic_->IconFile());
  if (QFile::exists(icon)) setWindowIcon(QIcon(icon));
}

QLabel* TfrmTavrelSet::AddLabel(const char* name, const char* caption, int left, int top, int width,
                                int height, QWidget* parent, bool red) {
  QString text = QString::fromUtf8(caption);
  // Two blanks in a row mark a caption with a gap for an edit; a single blank between words keeps
  // the ordinary label.
  auto* label =
      text.contains("  ") ? new BlankKeepingLabel(text, parent) : new QLabel(text, parent);
  label->setObjectName(name);
  label->setGeometry(left, top, width, height);
  if (red) label->setStyleSheet("color: red;");
  return label;
}

QLineEdit* TfrmTavrelSet::AddEdit(TEditId id, int left, int top, int width, int height) {
  auto* edit = new QLineEdit(this);
  edit->setObjectName(ControlName(id));
  edit->setGeometry(left, top, width, height);
  // Stored under the enum value, so edits_ needs a slot for each TEditId and an id must be added
  // before it is looked up.
  edits_[static_cast<int>(id)] = edit;
  return edit;
}

QPushButton* TfrmTavrelSet::AddButton(const char* name, const char* caption, int left, int top,
                                      int width, int height) {
  auto* button = new QPushButton(QString::fromUtf8(caption), this);
  button->setObjectName(name);
  button->setGeometry(left, top, width, height);
  // Enter in an edit must not press a button behind the user's back.
  button->setAutoDefault(false);
  return button;
}

QGroupBox* TfrmTavrelSet::AddGroup(const char* name, const char* caption, int left, int top,
                                   int width, int height) {
  auto* group = new QGroupBox(QString::fromUtf8(caption), this);
  group->setObjectName(name);
  group->setGeometry(left, top, width, height);
  return group;
}

QCheckBox* TfrmTavrelSet::AddCheckBox(TCheckId id, const char* caption, int left, int top,
                                      int width, int height, QWidget* parent) {
  auto* box = new QCheckBox(QString::fromUtf8(caption), parent);
  box->setObjectName(ControlName(id));
  box->setGeometry(left, top, width, height);
  // Check boxes and radio buttons share checks_, which lets Checked and SetChecked treat both
  // alike.
  checks_[static_cast<int>(id)] = box;
  return box;
}

QRadioButton* TfrmTavrelSet::AddRadio(TCheckId id, const char* caption, int left, int top,
                                      int width, int height, QWidget* parent) {
  // Radio buttons that share a group box form one exclusive group (auto-exclusive siblings).
  auto* radio = new QRadioButton(QString::fromUtf8(caption), parent);
  radio->setObjectName(ControlName(id));
  radio->setGeometry(left, top, width, height);
  checks_[static_cast<int>(id)] = radio;
  return radio;
}

// Needs the edit to exist already. Only key presses are filtered: SetText and a paste do not pass
// through the filter, so a reader of the text cannot count on digits alone.
void TfrmTavrelSet::MakeDigitsOnly(TEditId id) {
  QLineEdit* edit = Edit(id);
  edit->setInputMethodHints(Qt::ImhDigitsOnly);
  // Text composed in an input method arrives as an input method event, not as a key press, and
  // would get past eventFilter.
  edit->setAttribute(Qt::WA_InputMethodEnabled, false);
  edit->installEventFilter(this);
}

void TfrmTavrelSet::BuildListAndButtons() {
  lstPipeList = new TSingleChoiceList(this);
  lstPipeList->setObjectName("lstPipeList");
  lstPipeList->setGeometry(15, 15, 350, 84);
  lstPipeList->setSelectionMode(QAbstractItemView::SingleSelection);
  lstPipeList->setUniformItemSizes(true);
  // The filter sees an arrow key before the list does, while the old entry is still selected.
  lstPipeList->installEventFilter(this);
  btnAdd = AddButton("btnAdd", "新建通道", 372, 15, 76, 25);
  btnDelete = AddButton("btnDelete", "删除通道", 372, 50, 76, 25);
}

void TfrmTavrelSet::BuildEditsAndLabels() {
  // Labels first: the edits that sit over a label's blanks must lie above it.
  AddLabel("lblDownWebAddress", "WebService地址", 25, 112, 84, 12, this);
  AddLabel("lbl8", "*", 15, 111, 8, 12, this, true);
  AddLabel("lblPipeName", "通道名称", 15, 140, 48, 12, this);
  AddLabel("lblPipeNo", "通道编号", 267, 140, 48, 12, this);
  AddLabel("lblSendThreadCnt", "发送线程数", 15, 168, 60, 12, this);
  AddLabel("lblUserName", "用户名", 277, 168, 36, 12, this);
  AddLabel("lbl3", "*", 267, 168, 8, 12, this, true);
  AddLabel("lblFetchMaxCnt", "取待发数量", 15, 196, 60, 12, this);
  AddLabel("lblPassword", "密码", 277, 196, 24, 12, this);
  AddLabel("lbl4", "*", 267, 196, 8, 12, this, true);
  // With a 12-pixel font the nine characters end at 15 + 108 = 123 and the 18 blanks of 6 reach
  // 231, so the edit at 127 to 226 lies inside the gap. Changing the caption, the font or either
  // position means working this out again.
  AddLabel("lblFetchPauseSecond", "待发队列空扫描间隔                  秒", 15, 224, 228, 12, this);
  // The same sum: six characters end at 267 + 72 = 339, six blanks reach 375, and the edit takes
  // 344 to 372.
  AddLabel("lblInDay", "状态报告扫描      天内已发短信", 267, 224, 180, 12, this);
  AddLabel("lblStatusPauseMinute", "状态报告空扫描间隔                  分", 15, 252, 228, 12,
           this);
  AddLabel("lblReserve", "短信剩余数量", 267, 252, 72, 12, this);

  AddEdit(TEditId::edtWebAddress, 115, 109, 333, 18);
  AddEdit(TEditId::edtPipeName, 115, 137, 129, 18);
  AddEdit(TEditId::edtPipeNo, 321, 137, 127, 18)->setReadOnly(true);
  AddEdit(TEditId::edtSendThreadCnt, 115, 165, 129, 18);
  AddEdit(TEditId::edtUserName, 321, 165, 127, 18)->setMaxLength(50);
  AddEdit(TEditId::edtFetchMaxCnt, 115, 193, 129, 18);
  QLineEdit* password = AddEdit(TEditId::edtPassword, 321, 193, 127, 18);
  password->setMaxLength(50);
  password->setEchoMode(QLineEdit::Password);
  AddEdit(TEditId::edtFetchPauseSecond, 127, 221, 99, 18);
  AddEdit(TEditId::edtInDay, 344, 221, 28, 18)->setMaxLength(50);
  AddEdit(TEditId::edtStatusPauseMinute, 127, 249, 99, 18);
  QLineEdit* reserve = AddEdit(TEditId::edtReserve, 344, 249, 61, 18);
  // Shown until something writes to the edit; being read-only, it changes through SetText and not
  // by typing.
  reserve->setText("0");
  reserve->setReadOnly(true);
  btnQuery = AddButton("btnQuery", "查询", 411, 246, 36, 25);

  for (TEditId id :
       {TEditId::edtPipeNo, TEditId::edtSendThreadCnt, TEditId::edtFetchMaxCnt,
        TEditId::edtFetchPauseSecond, TEditId::edtInDay, TEditId::edtStatusPauseMinute})
    MakeDigitsOnly(id);
}

// Positions of the boxes and buttons are relative to their group box. Each network's two radio
// buttons have a group box of their own; with a common parent, choosing a type for one network
// would untick the others.
void TfrmTavrelSet::BuildGroups() {
  fgbSendType = AddGroup("fgbSendType", "发送类型", 15, 279, 433, 45);
  AddCheckBox(TCheckId::ckbSendToMobile, "移动", 17, 19, 60, 20, fgbSendType);
  AddCheckBox(TCheckId::ckbSendToUnicom, "联通", 172, 19, 60, 20, fgbSendType);
  AddCheckBox(TCheckId::ckbSendToTelecom, "电信", 332, 19, 60, 20, fgbSendType);

  fgbMobileType = AddGroup("fgbMobileType", "移动短信类型", 15, 331, 103, 67);
  AddRadio(TCheckId::srbMNormal, "普通短信", 11, 19, 70, 20, fgbMobileType);
  AddRadio(TCheckId::srbMLong, "长短信", 11, 41, 70, 20, fgbMobileType);
  fgbUnicomeType = AddGroup("fgbUnicomeType", "联通短信类型", 183, 331, 103, 67);
  AddRadio(TCheckId::srbUNormal, "普通短信", 11, 19, 70, 20, fgbUnicomeType);
  AddRadio(TCheckId::srbULong, "长短信", 11, 41, 70, 18, fgbUnicomeType);
  fgbTelecomType = AddGroup("fgbTelecomType", "电信短信类型", 344, 331, 104, 67);
  AddRadio(TCheckId::srbTNormal, "普通短信", 11, 19, 70, 20, fgbTelecomType);
  AddRadio(TCheckId::srbTLong, "长短信", 11, 41, 70, 20, fgbTelecomType);

  fgbThreadType = AddGroup("fgbThreadType", "启用线程类型", 15, 414, 433, 44);
  AddCheckBox(TCheckId::ckbUseSendThread, "启用发送线程", 38, 18, 101, 20, fgbThreadType);
  // Hidden but still built and registered, so Checked and SetChecked work on it and its setting
  // can pass through the dialog unchanged.
  AddCheckBox(TCheckId::ckbUseReceiveThread, "启用接收线程", 162, 18, 101, 20, fgbThreadType)
      ->setHidden(true);
  AddCheckBox(TCheckId::ckbUseStatusThread, "启用状态报告线程", 281, 18, 120, 20, fgbThreadType);
}

void TfrmTavrelSet::BuildFooter() {
  AddLabel("lbl7", "请注意：带*号为必填项！", 15, 477, 138, 12, this, true);
  btnOK = AddButton("btnOK", "确定", 288, 471, 75, 25);
  btnCancel = AddButton("btnCancel", "取消", 369, 471, 75, 25);
  AddLabel("lblHint", "长短信的最大长度为200个字符，超出将发送失败！", 15, 501, 270, 12, this,
           true);
}

void TfrmTavrelSet::SetTabOrder() {
  // The focusable controls in the order of their tab numbers; a group box passes the focus
  // on to its own controls in their order.
  QWidget* order[] = {btnAdd,
                      btnDelete,
                      lstPipeList,
                      Edit(TEditId::edtWebAddress),
                      Edit(TEditId::edtPipeName),
                      Edit(TEditId::edtPipeNo),
                      Edit(TEditId::edtSendThreadCnt),
                      Edit(TEditId::edtFetchMaxCnt),
                      Edit(TEditId::edtFetchPauseSecond),
                      Check(TCheckId::ckbSendToMobile),
                      Check(TCheckId::ckbSendToUnicom),
                      Check(TCheckId::ckbSendToTelecom),
                      Check(TCheckId::srbMNormal),
                      Check(TCheckId::srbMLong),
                      Check(TCheckId::srbUNormal),
                      Check(TCheckId::srbULong),
                      Check(TCheckId::srbTNormal),
                      Check(TCheckId::srbTLong),
                      Check(TCheckId::ckbUseSendThread),
                      Check(TCheckId::ckbUseReceiveThread),
                      Check(TCheckId::ckbUseStatusThread),
                      btnOK,
                      btnCancel,
                      Edit(TEditId::edtUserName),
                      Edit(TEditId::edtPassword),
                      Edit(TEditId::edtReserve),
                      btnQuery,
                      Edit(TEditId::edtStatusPauseMinute),
                      Edit(TEditId::edtInDay)};
  // Each call places one control right after its predecessor, so the pairs must be linked from
  // front to back: 29 controls, 28 calls.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);
}

void TfrmTavrelSet::ConnectEvents() {
  connect(btnAdd, &QPushButton::clicked, this, [this] { logic_->btnAddClick(); });
  connect(btnDelete, &QPushButton::clicked, this, [this] { logic_->btnDeleteClick(); });
  connect(btnOK, &QPushButton::clicked, this, [this] { logic_->btnOKClick(); });
  connect(btnQuery, &QPushButton::clicked, this, [this] { logic_->btnQueryClick(); });
  // Cancel goes straight to reject without asking the controller, just as Esc and the window's
  // close button do.
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
  // A move of the selection by the user, with the mouse or the keyboard, is the list's click;
  // the selection, not the current row, is what the list has chosen once it settles.
  connect(lstPipeList, &QListWidget::itemSelectionChanged, this, [this] {
    // Without this test, a change made by the controller through AddItem, DeleteItem, ClearItems
    // or SetItemIndex would call back into it as if the user had clicked.
    if (!changing_list_) logic_->lstPipeListClick();
  });
}

// Serves the pipe list and the digits-only edits. Returning true drops the key; returning false
// lets it go on to the control.
bool TfrmTavrelSet::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  auto* key = static_cast<QKeyEvent*>(event);
  if (watched == lstPipeList) {
    // Runs before the list moves its selection, like a key-down handler.
    if (int vk = VirtualKey(key->key())) logic_->lstPipeListKeyDown(vk);
    // The arrow goes on to the list, which then moves its selection; lstPipeListClick follows from
    // that, after lstPipeListKeyDown.
    return false;
  }
  // Only typed characters are judged; shortcuts (paste among them) and navigation keys pass.
  QString typed = key->text();
  // Arrows and function keys carry no text and leave here.
  if (typed.size() != 1) return false;
  char16_t c = typed.at(0).unicode();
  // Control characters such as Tab (9) pass, so the focus can still move. Backspace and Enter go
  // on to ValidateKeyPress, which accepts them too.
  if (c < 0x20 && c != 8 && c != 13) return false;
  if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) return false;
  // Inverted, because true means "drop": "5" gives false and reaches the edit, "a" gives true and
  // is lost.
  return !ValidateKeyPress(c);
}

// Centres on the available area, which leaves out panels and task bars: 1920 by 1040 at the origin
// has its centre at (959, 519), so the dialog's corner goes to (727, 258). Then blocks until
// accept or reject and returns that result.
int TfrmTavrelSet::RunModal() {
  if (QScreen* screen = this->screen())
    move(screen->availableGeometry().center() - QPoint(width() / 2, height() / 2));
  return exec();
}

std::string TfrmTavrelSet::Text(TEditId id) const { return Edit(id)->text().toStdString(); }

void TfrmTavrelSet::SetText(TEditId id, const std::string& text) { Edit(id)->setText(Q(text)); }

bool TfrmTavrelSet::Checked(TCheckId id) const { return Check(id)->isChecked(); }

// No signal of these buttons is connected, so unlike the list methods this needs no guard flag.
void TfrmTavrelSet::SetChecked(TCheckId id, bool on) {
  QAbstractButton* button = Check(id);
  // An exclusive radio button cannot be unticked directly; the group may be left empty.
  bool exclusive = button->autoExclusive();
  // Left on for a tick, so that ticking srbMLong still unticks srbMNormal.
  if (!on) button->setAutoExclusive(false);
  button->setChecked(on);
  // Puts back the saved value and not plain true: check boxes are not exclusive and must stay so.
  button->setAutoExclusive(exclusive);
}

int TfrmTavrelSet::ItemCount() const { return lstPipeList->count(); }

std::string TfrmTavrelSet::ItemText(int index) const {
  // item() returns null for an index out of range, which becomes an empty text.
  QListWidgetItem* item = lstPipeList->item(index);
  return item ? item->text().toStdString() : std::string();
}

void TfrmTavrelSet::AddItem(const std::string& text) {
  // The flag is set and cleared, not counted, so the methods that use it must not call one
  // another: the inner one would clear it too early.
  changing_list_ = true;
  // Passing the list as parent appends the entry and makes the list its owner.
  auto* item = new QListWidgetItem(Q(text), lstPipeList);
  item->setSizeHint(QSize(item->sizeHint().width(), 16));
  changing_list_ = false;
}

void TfrmTavrelSet::DeleteItem(int index) {
  changing_list_ = true;
  // takeItem hands the entry over to the caller, hence the delete; an index out of range yields
  // null, which delete accepts. Removing the selected entry can move the selection, and the flag
  // keeps that from the controller.
  delete lstPipeList->takeItem(index);
  changing_list_ = false;
}

void TfrmTavrelSet::ClearItems() {
  changing_list_ = true;
  lstPipeList->clear();
  changing_list_ = false;
}

int TfrmTavrelSet::ItemIndex() const {
  // The selection, not the current row, is the list's choice.
  QList<QListWidgetItem*> selected = lstPipeList->selectedItems();
  // Single selection mode leaves at most one entry here, so the first is the only one.
  return selected.isEmpty() ? -1 : lstPipeList->row(selected.first());
}

void TfrmTavrelSet::SetItemIndex(int index) {
  changing_list_ = true;
  if (index >= 0 && index < lstPipeList->count()) {
    // Moves the current row and the selection together, so the arrow keys carry on from the entry
    // shown as chosen.
    lstPipeList->setCurrentRow(index, QItemSelectionModel::ClearAndSelect);
  } else {
    // Current row and selection are separate states in Qt, so both are reset; ItemIndex then
    // returns -1.
    lstPipeList->setCurrentRow(-1);
    lstPipeList->clearSelection();
  }
  changing_list_ = false;
}

// The common path of the four box methods below: the dialog is the parent, and the button pressed
// is returned.
QMessageBox::StandardButton TfrmTavrelSet::RunBox(QMessageBox::Icon icon,
                                                  const std::string& caption,
                                                  const std::string& text,
                                                  QMessageBox::StandardButtons buttons) {
  return RunMessageBox(this, icon, Q(caption), Q(text), buttons, translation_);
}

void TfrmTavrelSet::ShowMessage(const std::string& text) {
  RunBox(QMessageBox::NoIcon, QApplication::applicationDisplayName().toStdString(), text,
         QMessageBox::Ok);
}

void TfrmTavrelSet::MessageBox(const std::string& text, const std::string& caption,
                               bool information) {
  RunBox(information ? QMessageBox::Information : QMessageBox::NoIcon, caption, text,
         QMessageBox::Ok);
}

bool TfrmTavrelSet::AskYesNo(const std::string& text) {
  // Any result other than Yes counts as a refusal.
  return RunBox(QMessageBox::Information, "Information", text,
                QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

void TfrmTavrelSet::ShowError(const std::string& text) {
  RunBox(QMessageBox::Critical, QApplication::applicationDisplayName().toStdString(), text,
         QMessageBox::Ok);
}

// Ends the exec() in RunModal, which returns Accepted or Rejected. The dialog is only hidden, so
// its controls can still be read until it is destroyed.
void TfrmTavrelSet::CloseDialog(bool ok) {
  if (ok)
    accept();
  else
    reject();
}

}  // namespace sptavrel
