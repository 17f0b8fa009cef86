/*
 * Asks the database, through a stored procedure with bound inputs, who else holds an address, and
 * turns the rows into one line of text for people, in the order they came.
 */
#include "src/common/other_holders.h"

#include "platform/text/text.h"

namespace sptavrel {

std::vector<OtherHolder> OtherHolders(db::Connection& connection, const std::string& address,
                                      const std::string& instance) {
  db::StoredProc proc(&connection, "pkg_sms_send.otherHolders");
  proc.CreateParameter("p_clientip", db::DataType::String, 50, address);
  proc.CreateParameter("p_instance", db::DataType::String, 64, instance);
  proc.Open();
  std::vector<OtherHolder> holders;
  // A lease count that does not parse as a 64-bit number becomes 0, which Describe words as "none
  // leased".
  for (; !proc.Eof(); proc.Next())
    holders.push_back({proc.FieldAsString("c_instance"), proc.FieldAsString("c_workers"),
                       text::ParseInt64(proc.FieldAsString("l_leased")).value_or(0),
                       proc.FieldAsString("c_leaseuntil")});
  proc.Close();
  return holders;
}

// An empty list gives an empty string. LeaseUntil is used only when Leased is not 0, so it may
// stay empty otherwise.
std::string Describe(const std::vector<OtherHolder>& holders) {
  std::string text;
  for (const OtherHolder& h : holders) {
    if (!text.empty()) text += ", ";
    text += h.Instance + " (" + h.Workers + "; ";
    text += h.Leased == 0 ? std::string("none leased")
                          : std::to_string(h.Leased) + " rows leased until " + h.LeaseUntil;
    text += ")";
  }
  return text;
}

}  // namespace sptavrel
