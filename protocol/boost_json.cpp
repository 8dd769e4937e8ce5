// Boost.JSON's implementation, compiled once for every library that links the
// protocol library (the header-only form needs exactly one such file).
#include <boost/json/src.hpp>
