/*
 * Runs the library's modal message boxes with one font, locale and set of button texts. A box
 * lives on the stack for as long as exec() runs, and the font's substitutes are registered before
 * the font is first built.
 */
#include "src/settings/qt_message_box.h"

namespace sptavrel {
namespace {

// The form asks for "宋体", which Linux lacks; a CJK face stands in for it.
void RegisterFontSubstitutes() {
  // The static's initialiser runs once, so later calls do not insert the substitutes again.
  static const bool done = [] {
    QFont::insertSubstitutions("宋体", {"SimSun", "WenQuanYi Micro Hei", "Noto Sans CJK SC"});
    return true;
  }();
  (void)done;
}

}  // namespace

QFont TavrelFont() {
  RegisterFontSubstitutes();
  QFont font("宋体");
  font.setPixelSize(12);
  return font;
}

QMessageBox::StandardButton RunMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                          const QString& caption, const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          const TQtTranslation& translation) {
  QMessageBox box(icon, caption, QString(text).replace("\r\n", "\n"), buttons, parent);
  box.setObjectName("MessageBox");
  box.setFont(TavrelFont());
  box.setLocale(DialogLocale());
  translation.TranslateButtons(box);
  return static_cast<QMessageBox::StandardButton>(box.exec());
}

}  // namespace sptavrel
