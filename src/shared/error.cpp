#include "shared/error.hpp"
