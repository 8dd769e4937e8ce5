#pragma once
// Every operator new of the test program is counted, so that a test can hold
// a steady state to no allocation at all.
namespace skirmish {

long allocationCount();

}  // namespace skirmish
