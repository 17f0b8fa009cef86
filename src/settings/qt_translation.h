// Qt's own texts in the dialog's language (Chinese): the standard buttons of the message boxes,
// the edits' context menus. They come from Qt's translation qtbase_zh_CN.qm (Debian package
// qt6-translations-l10n); where that is not installed, the standard buttons get built-in texts.
//
// Use on the thread of the QApplication only, while it exists.
#pragma once

#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QTranslator>

namespace sptavrel {

// The locale the dialog and the library's message boxes are written for: zh_CN.
QLocale DialogLocale();

// Where Qt's translations are installed.
QString QtTranslationsFolder();

// Loads qtbase for DialogLocale() from `folder` and installs it on the application for its own
// lifetime, so that Qt's texts in the windows it covers are Chinese. Installing and removing it
// sends the application's widgets, the host's included, a LanguageChange event.
class TQtTranslation {
 public:
  explicit TQtTranslation(const QString& folder = QtTranslationsFolder());
  ~TQtTranslation();
  TQtTranslation(const TQtTranslation&) = delete;
  TQtTranslation& operator=(const TQtTranslation&) = delete;

  // Whether Qt's translation was found.
  bool Loaded() const { return !translator_.isEmpty(); }

  // The text of a standard button ("确定", "是(&Y)", "否(&N)", "取消"): Qt's translation, or the
  // built-in text when Qt's is missing. Empty for a button this library does not use.
  QString ButtonText(QMessageBox::StandardButton button) const;

  // Gives each of the box's standard buttons its ButtonText, whatever the platform theme chose.
  void TranslateButtons(QMessageBox& box) const;

 private:
  QTranslator translator_;
  bool installed_ = false;
};

}  // namespace sptavrel
