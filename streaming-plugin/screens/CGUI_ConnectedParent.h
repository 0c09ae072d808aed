#pragma once

// The part of the plug-in's own editor that the connected screen calls: the editor takes the
// screen's expanded flag and sets its width to 858 (expanded) or 452 (collapsed).
class CGUI_ConnectedParent
{
public:
    virtual ~CGUI_ConnectedParent() = default;
    // Re-bases the editor on the expanded (true) or collapsed (false) width. Message thread.
    virtual void UpdateCollapseExpand (bool expanded) = 0;
};
