// Resource identifiers shared by folderpurge.rc and the backend's code.
#pragma once

#define IDI_FOLDERPURGE 1  // the application icon
