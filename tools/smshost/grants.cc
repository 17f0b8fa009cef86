/*
 * Works out from the PostgreSQL catalogs which privileges a role needs, and grants the missing
 * ones. A single query returns each privilege with its present state and the GRANT statement that
 * would give it, so checking and granting work from the same list. The role must exist before that
 * query runs, because the server's has_..._privilege functions raise an error for an unknown name.
 */
#include "tools/smshost/grants.h"

#include <stdexcept>

#include "platform/text/text.h"
#include "tools/smshost/transaction.h"

namespace sptavrel::host {
namespace {

// The role is always a bound value: it reaches SQL text only through the server's own format()
// with %I, which quotes it as an identifier.
constexpr const char* kNeededSql = R"sql(
WITH needed(kind, object, privilege, granted) AS (
  SELECT 'SCHEMA', quote_ident(n.nspname), 'USAGE', has_schema_privilege($1::name, n.oid, 'USAGE')
    FROM pg_namespace n WHERE n.nspname LIKE 'pkg\_%' OR n.nspname = 'public'
  UNION ALL
  SELECT CASE p.prokind WHEN 'p' THEN 'PROCEDURE' ELSE 'FUNCTION' END,
         p.oid::regprocedure::text, 'EXECUTE', has_function_privilege($1::name, p.oid, 'EXECUTE')
    FROM pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace
   WHERE n.nspname LIKE 'pkg\_%' OR (n.nspname = 'public' AND p.proname LIKE 'sms\_%')
  UNION ALL
  SELECT 'TABLE', quote_ident(c.relname), v.p, has_table_privilege($1::name, c.oid, v.p)
    FROM pg_class c CROSS JOIN (VALUES ('SELECT'), ('INSERT'), ('UPDATE'), ('DELETE')) v(p)
   WHERE c.relnamespace = 'public'::regnamespace AND c.relkind IN ('r', 'p')
     AND c.relname LIKE 'tsms\_%'
  UNION ALL
  SELECT 'SEQUENCE', quote_ident(s.relname), v.p, has_sequence_privilege($1::name, s.oid, v.p)
    FROM pg_class s CROSS JOIN (VALUES ('USAGE'), ('SELECT'), ('UPDATE')) v(p)
   WHERE s.relkind = 'S' AND s.relnamespace = 'public'::regnamespace
     AND (s.relname LIKE 'tsms\_%' OR EXISTS (
           SELECT 1 FROM pg_depend d JOIN pg_class t ON t.oid = d.refobjid
            WHERE d.classid = 'pg_class'::regclass AND d.objid = s.oid
              AND d.refclassid = 'pg_class'::regclass AND d.deptype IN ('a', 'i')
              AND t.relname LIKE 'tsms\_%'))
)
SELECT kind, object, privilege, CASE WHEN granted THEN '1' ELSE '0' END AS granted,
       format('GRANT %s ON %s %s TO %I', privilege, kind, object, $1::text) AS statement
  FROM needed ORDER BY kind, object, privilege
)sql";

bool RoleExists(db::Connection& db, const std::string& role) {
  db::Query q(&db);
  q.SetSQL("SELECT count(*) AS n FROM pg_roles WHERE rolname = $1");
  q.AddParameter(role);
  q.Open();
  // count(*) returns one row even when nothing matches, so the field can be read without testing
  // Eof.
  bool exists = q.FieldAsString("n") != "0";
  q.Close();
  return exists;
}

}  // namespace

std::vector<Privilege> NeededPrivileges(db::Connection& db, const std::string& role) {
  if (!RoleExists(db, role)) throw std::runtime_error("role \"" + role + "\" does not exist");
  db::Query q(&db);
  // The backslash in the LIKE patterns makes the underscore literal, so "pkgs" does not match. A
  // sequence qualifies by its own name or through pg_depend, where types 'a' and 'i' tie serial
  // and identity sequences to their tsms_ table.
  q.SetSQL(kNeededSql);
  q.AddParameter(role);
  q.Open();
  std::vector<Privilege> out;
  // Rows are copied out and the query closed before returning, so the caller can run the GRANTs on
  // the same connection.
  for (; !q.Eof(); q.Next())
    out.push_back({q.FieldAsString("kind"), q.FieldAsString("object"), q.FieldAsString("privilege"),
                   q.FieldAsString("granted") == "1", q.FieldAsString("statement")});
  q.Close();
  return out;
}

std::vector<std::string> MissingPrivileges(const std::vector<Privilege>& needed) {
  std::vector<std::string> out;
  for (const Privilege& p : needed)
    if (!p.Granted) out.push_back(p.Name + " on " + p.Kind + " " + p.Object);
  return out;
}

int GrantPrivileges(db::Connection& db, const std::string& role) {
  // PUBLIC is a keyword to the server and not a row of pg_roles, so without this test it would be
  // reported as a role that does not exist.
  if (text::Trim(role).empty() || text::AsciiLower(role) == "public")
    throw std::runtime_error("name the runtime role; grants to PUBLIC are refused");
  if (!RoleExists(db, role))
    throw std::runtime_error("role \"" + role +
                             "\" does not exist; create it first (CREATE ROLE ... LOGIN)");
  int granted = 0;
  // The list is read inside the transaction that grants. Commit is reached only if each GRANT
  // succeeded.
  Transaction tx(db);
  for (const Privilege& p : NeededPrivileges(db, role)) {
    // Skipping what the role already has makes a second run return 0.
    if (p.Granted) continue;
    ExecSql(db, p.Statement);
    ++granted;
  }
  tx.Commit();
  return granted;
}

}  // namespace sptavrel::host
