#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace halvex {

class CParameterStore;

// The operator's commands on the stored configuration, run instead of the server, each on
// the store main hands it. Each returns the process exit status (0 done, 2 refused, 77 when
// the file to replace belongs to another user) and prints to `out`/`err`.

// The stored set in its text form, with the client password masked.
int ShowParameters(CParameterStore& store, std::FILE* out, std::FILE* err);

// "N=VALUE" assignments: the stored set with these values must validate, then is stored.
int SetParameters(CParameterStore& store, const std::vector<std::string>& assignments, std::FILE* out, std::FILE* err);

// The lanes of parameter 22 with their descriptions from LanesInfo.dat.
int ShowLanes(CParameterStore& store, std::FILE* out, std::FILE* err);

// "LANEID=DESCRIPTION": sets one lane's description and writes LanesInfo.dat anew.
int SetLaneDescription(CParameterStore& store, const std::string& assignment, std::FILE* out, std::FILE* err);

}  // namespace halvex
