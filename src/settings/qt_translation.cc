#include "src/settings/qt_translation.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QLibraryInfo>

namespace sptavrel {
namespace {

// Qt names the standard buttons with these source texts in the context "QPlatformTheme"; the
// built-in texts are those of qtbase_zh_CN.qm, so a machine without it shows the same buttons.
struct StandardButtonText {
  QMessageBox::StandardButton button;
  const char* source;
  const char* built_in;
};
constexpr StandardButtonText kStandardButtons[] = {
    {QMessageBox::Ok, "OK", "确定"},
    {QMessageBox::Yes, "&Yes", "是(&Y)"},
    {QMessageBox::No, "&No", "否(&N)"},
    {QMessageBox::Cancel, "Cancel", "取消"},
};

}  // namespace

QLocale DialogLocale() { return QLocale(QLocale::Chinese, QLocale::China); }

QString QtTranslationsFolder() { return QLibraryInfo::path(QLibraryInfo::TranslationsPath); }

TQtTranslation::TQtTranslation(const QString& folder) {
  if (!translator_.load(DialogLocale(), "qtbase", "_", folder)) return;
  installed_ = QCoreApplication::installTranslator(&translator_);
}

TQtTranslation::~TQtTranslation() {
  if (installed_) QCoreApplication::removeTranslator(&translator_);
}

QString TQtTranslation::ButtonText(QMessageBox::StandardButton button) const {
  for (const StandardButtonText& t : kStandardButtons) {
    if (t.button != button) continue;
    QString translated = translator_.translate("QPlatformTheme", t.source);
    return translated.isEmpty() ? QString::fromUtf8(t.built_in) : translated;
  }
  return QString();
}

void TQtTranslation::TranslateButtons(QMessageBox& box) const {
  for (const StandardButtonText& t : kStandardButtons)
    if (QAbstractButton* button = box.button(t.button)) button->setText(ButtonText(t.button));
}

}  // namespace sptavrel
