// The element walk: visits a parsed tree in document order without recursion, calling a start
// callback on entering each element and an end callback on leaving it.
//
// It relies on the XML library's tree shape: the text between a tag and the next '<' is always
// a text node, so an element with an end tag starts with a text child, an element with element
// children ends with one, and only top-level nodes lack a next sibling. That is why entering a
// child list may skip its first child, and why one climb per ended list is enough.
#pragma once
#include <stdint.h>

struct KvsWalk {
  uintptr_t current;   // the node being visited; the callbacks read it
  uintptr_t previous;  // the node visited last in the current sibling list
  void (*on_start)(KvsWalk& walk);
  void (*on_end)(KvsWalk& walk);
  void* context;
};

// Tree: type(h) (0 element, -1 for handle 0), child(h), next(h), parent(h). Starts at
// walk.current; returns 1 when the top-level sibling list is done.
template <class Tree>
int kvs_element_walk(KvsWalk& w, const Tree& tree) {
  for (;;) {
    if (tree.type(w.current) == 0) {
      w.on_start(w);
      uintptr_t c = tree.child(w.current);
      if (c)
        w.current = c;
      else
        w.on_end(w);
    }
    w.previous = w.current;
    w.current = tree.next(w.current);
    if (w.current) continue;
    // The list has ended: leave its parent (0 after the top level, where the end callback then
    // sees node 0) and go on with the parent's next sibling.
    w.current = tree.parent(w.previous);
    w.on_end(w);
    w.current = tree.next(w.current);
    if (!w.current) return 1;
  }
}
