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

// The parameter lists of several calls of one procedure (the same names and types, in the same
// order) as one list of arrays: each parameter's values in the order of the calls, its size
// holding for each. REQUIRES: `calls` is not empty and every list has the first one's shape.
std::vector<db::Parameter> ParamColumns(
    const std::vector<const std::vector<db::Parameter>*>& calls);

}  // namespace sptavrel
