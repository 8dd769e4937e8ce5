// Boost.JSON's compiled part, built once here so the library stays header-only to use.
#include <boost/json/src.hpp>
