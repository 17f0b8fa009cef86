#include "src/common/db_params.h"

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

}  // namespace sptavrel
