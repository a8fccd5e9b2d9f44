#include "ContactDatabase.h"
