#include "table/draw/draw.h"
