#include "doorkit/node_number.h"

bool isNodeNumber(std::int64_t number) { return number >= lowestNode && number <= highestNode; }

std::string nodeConfigFileName(int node) { return "CONFIG." + std::to_string(node); }

std::string nodeDropFileName(int node) { return "SXDOOR." + std::to_string(node); }
