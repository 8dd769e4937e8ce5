// Boost.JSON's implementation, compiled once (the header-only form needs
// exactly one such file in a program).
#include <boost/json/src.hpp>
