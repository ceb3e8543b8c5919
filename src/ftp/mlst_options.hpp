#pragma once
// OPTS MLST: the facts a client chooses for MLST and MLSD lines.

#include <string>
#include <string_view>

#include "ftp/storage_types.hpp"

namespace lumvar::ftp {

// The facts named in an OPTS MLST argument ("type;size;modify;"): names
// separated by ";" (a last ";" is optional), letter case ignored; names of
// facts this server does not show are left out, as is everything after a
// space. An empty list chooses no facts at all.
FactSet parse_mlst_facts(std::string_view list);

// The facts as OPTS MLST names them back: each name followed by ";", in
// the order the lines show them ("type;size;modify;").
std::string mlst_facts_text(FactSet facts);

}  // namespace lumvar::ftp
