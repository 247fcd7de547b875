// The names xmlparser.dll exports, undecorated: the tree's and the named lists'.
#pragma once

// Undecorated names of the tree exports. Most come in pairs that differ only by a "z" after the
// prefix, such as xmlParse and xmlzParse. The list also holds memory and string helpers without
// the xml prefix. As a static array in a header, each file that includes it gets its own copy, and
// sizeof(kTreeExports) / sizeof *kTreeExports gives the count.
static const char* const kTreeExports[] = {
  "xmlParse", "xmlzParse", "xmlParseFile", "xmlzParseFile", "xmlLastError", "xmlzLastError",
  "xmlFreePointers", "xmlFree", "GetMem", "AllocMem", "FreeMem", "GetAsciiz", "isNt",
  "xmlNodeType", "xmlChild", "xmlParent", "xmlNextSibling", "xmlGetTag", "xmlzGetTag",
  "xmlFindDataChild", "xmlChildData", "xmlzChildData", "xmlGetChildTagData",
  "xmlzGetChildTagData", "xmlExtractSimpleChildData", "xmlzExtractSimpleChildData",
  "xmlFindNode", "xmlzFindNode", "xmlFindNodeRecursive", "xmlFindChild", "xmlzFindChild",
  "xmlFindSpecificChild", "xmlzFindSpecificChild", "xmlAttribExists", "xmlzAttribExists",
  "xmlAttribCount", "xmlAttribName", "xmlzAttribName", "xmlAttribValue", "xmlzAttribValue",
  "xmlSetAttrib", "xmlzSetAttrib", "xmlAttribToString", "xmlzAttribToString", "xmlAddChild",
  "xmlAddSimpleChild", "xmlzAddSimpleChild", "xmlClean", "xmlzClean", "xmlUnClean",
  "xmlzUnClean", "xmlNodeToString", "xmlzNodeToString", "xmlBranchToString",
  "xmlzBranchToString", "xmlTreeToString", "xmlzTreeToString", "xmlTreeToFile",
  "xmlNodeToFile", "xmlzNodeToFile"};

// Undecorated names of the named-list exports. Many come as ll, llz and llb variants of one
// operation. The tail mixes in xml-prefixed conversions and the all-capitals XMLATTRIBTOLIST,
// which must be matched with exactly that case.
static const char* const kListExports[] = {
  "llAdd", "llzAdd", "llbAdd", "llUpdate", "llzUpdate", "llbUpdate", "llUpdateByName",
  "llzUpdateByName", "llbUpdateByName", "llFindByName", "llzFindByName", "llFindByData",
  "llzFindByData", "llData", "llzData", "llbData", "llName", "llzName", "llDataByName",
  "llzDataByName", "llbDataByName", "llCapacity", "llCount", "llGetByNumber", "llFindLast",
  "llNext", "llFindPrev", "llDelete", "llDeleteByName", "llzDeleteByName", "llFree",
  "llMoveFirst", "llFindSmallest", "llSort", "llLastError", "llzLastError", "llListToFile",
  "llzListToFile", "llListFromFile", "llzListFromFile", "llDelimToList", "llzDelimToList",
  "ll_xmlClean", "ll_xmlUnClean", "xmlFromList", "xmlzFromList", "xmlToList",
  "XMLATTRIBTOLIST"};
