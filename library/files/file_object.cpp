#include "library/files/file_object.h"
