// A digester over one hash object of the software library.
#pragma once

#include "engine/digester.h"

// A new initialised digester for a digest NID, or nullptr after an error entry.
vl_eng_digester *vl_eng_new_soft_digester(int md_nid);
