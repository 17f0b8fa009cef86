#include "src/settings/single_choice_list.h"

namespace sptavrel {

QItemSelectionModel::SelectionFlags TSingleChoiceList::selectionCommand(const QModelIndex& index,
                                                                        const QEvent* event) const {
  QItemSelectionModel::SelectionFlags command = QListWidget::selectionCommand(index, event);
  // With one entry at most selected, a command on no entry can only clear the selection, and a
  // deselect or toggle can only empty it.
  if (!index.isValid() || (command & (QItemSelectionModel::Deselect | QItemSelectionModel::Toggle)))
    return QItemSelectionModel::NoUpdate;
  return command;
}

}  // namespace sptavrel
