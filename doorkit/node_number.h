// The nodes a door runs on, as the BBS numbers them: what a node number may
// be, and the names of the two files the BBS leaves for the door on a node.
// The door takes its node from its command line; the sysop's tools take one
// to find or write those files.
#pragma once

#include <cstdint>
#include <string>

constexpr int lowestNode = 1;
constexpr int highestNode = 255;

// True for a number that names a node: lowestNode to highestNode.
bool isNodeNumber(std::int64_t number);

// CONFIG.<node>, the node's configuration, in the BBS's folder.
std::string nodeConfigFileName(int node);
// SXDOOR.<node>, the caller's drop record, in the folder the configuration names.
std::string nodeDropFileName(int node);
