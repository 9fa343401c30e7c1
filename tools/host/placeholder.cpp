/* placeholder.cpp -- keeps the host library non-empty until its sources land. */
namespace inkband::host { int placeholder() { return 0; } }
