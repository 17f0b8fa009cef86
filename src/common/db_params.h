// Binding a parameter list made by one of the pure parameter builders (the fetch's, the archive
// record's, the status report's) to a stored procedure.
#pragma once

#include <vector>

#include "platform/db/db.h"

namespace sptavrel {

// Clears the procedure's parameters and creates `params` anew, in order.
void BindParams(db::StoredProc& proc, const std::vector<db::Parameter>& params);

// One input parameter.
db::Parameter InputParam(const char* name, db::DataType type, int size, std::string value);

}  // namespace sptavrel
