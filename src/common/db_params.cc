#include "src/common/db_params.h"

#include <stdexcept>

namespace sptavrel {

void BindParams(db::StoredProc& proc, const std::vector<db::Parameter>& params) {
  proc.ClearParameters();
  for (const db::Parameter& p : params) proc.AddParameter(p);
}

db::Parameter InputParam(const char* name, db::DataType type, int size, std::string value) {
  db::Parameter p;
  p.Name = name;
  p.Type = type;
  p.Size = size;
  p.Value = std::move(value);
  return p;
}

std::vector<db::Parameter> ParamColumns(
    const std::vector<const std::vector<db::Parameter>*>& calls) {
  if (calls.empty()) throw std::invalid_argument("no calls to put into arrays");
  std::vector<db::Parameter> columns;
  for (const db::Parameter& first : *calls.front()) {
    db::Parameter column;
    column.Name = first.Name;
    column.Type = first.Type == db::DataType::Integer ? db::DataType::IntegerArray
                                                      : db::DataType::StringArray;
    column.Size = first.Size;
    column.Elements.reserve(calls.size());
    columns.push_back(std::move(column));
  }
  for (const std::vector<db::Parameter>* call : calls) {
    if (call->size() != columns.size())
      throw std::invalid_argument("calls of another shape cannot share arrays");
    for (size_t i = 0; i < columns.size(); ++i) {
      if ((*call)[i].Name != columns[i].Name)
        throw std::invalid_argument("calls of another shape cannot share arrays");
      columns[i].Elements.push_back((*call)[i].Value);
    }
  }
  return columns;
}

}  // namespace sptavrel
