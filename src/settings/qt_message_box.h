// The library's message boxes in Qt: the dialog's and the version check's, one look for both.
// Use on the thread of the QApplication only.
#pragma once

#include <QFont>
#include <QMessageBox>
#include <QString>

#include "src/settings/qt_translation.h"

class QWidget;

namespace sptavrel {

// "宋体" of 12 pixels, the face of the form and of the library's message boxes.
QFont TavrelFont();

// Runs a modal box on `parent` (may be null) with TavrelFont, the dialog's locale and the
// standard buttons of `translation`; texts written with Windows line ends are taken as they are.
// Returns the button pressed.
QMessageBox::StandardButton RunMessageBox(QWidget* parent, QMessageBox::Icon icon,
                                          const QString& caption, const QString& text,
                                          QMessageBox::StandardButtons buttons,
                                          const TQtTranslation& translation);

}  // namespace sptavrel
