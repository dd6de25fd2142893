#pragma once

// The launcher's version: its file's version resource (resources.rc) and its log's start line.
#define CORVA_VERSION_NUMBERS 1, 0, 0, 0
#define CORVA_VERSION_TEXT "1.0.0.0"
