#include "host/facilities/http_client.hpp"
