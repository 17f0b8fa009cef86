// lstPipeList: a single-selection list whose selection the user cannot empty while it has
// entries. Every edit of the dialog belongs to the selected pipe, so a list left without a
// selection would leave the edits belonging to none.
//
// Only what the user does with the mouse and the keyboard is held back (Ctrl+click or Ctrl+Space
// on the selected entry, a click below the entries); the program may still clear the selection.
#pragma once

#include <QListWidget>

namespace sptavrel {

class TSingleChoiceList : public QListWidget {
  Q_OBJECT

 public:
  using QListWidget::QListWidget;

 protected:
  QItemSelectionModel::SelectionFlags selectionCommand(const QModelIndex& index,
                                                       const QEvent* event) const override;
};

}  // namespace sptavrel
