#include "host/facilities/secret_store.hpp"
