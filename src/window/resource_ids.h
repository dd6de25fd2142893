#pragma once

// Resource identifiers shared by resources.rc and the code.
#define IDI_MAINICON 1
