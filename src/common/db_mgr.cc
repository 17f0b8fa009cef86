#include "src/common/untpub.h"

namespace sptavrel {

std::string TDBMgr::GetParameter(db::Connection& connection, std::string_view item,
                                 std::string_view default_value) {
  db::Query query(&connection);
  query.SetSQL("select c_value from tsms_parameter where c_item = $1");
  query.AddParameter(std::string(item));
  query.Open();  // an error here is the caller's: the connection or the table is not usable
  std::string value(default_value);
  try {
    if (!query.IsEmpty()) value = query.FieldAsString("c_value");
  } catch (const db::DbError&) {
    value = std::string(default_value);
  }
  query.Close();
  return value;
}

}  // namespace sptavrel
