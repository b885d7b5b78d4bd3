// A one-function library built twice (program folder and its lib/ folder) to show which copy the
// vendor-library search loads.
extern "C" const char* ProbeWhere()
{
    return PROBE_WHERE;
}
