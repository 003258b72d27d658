/* SPDX-FileCopyrightText: The quorvane launcher authors */
/* SPDX-License-Identifier: MIT */
/* Pads the file's data to a page boundary. Where the bss begins inside the
   last page of the data, the kernel zeroes the rest of that page at every
   start, a page fault of its own; with the data ending on a boundary there
   is nothing to zero. The default layout is kept: this only adds a section
   after .data. */
SECTIONS
{
  .data.quorvane_page_end : { BYTE(0); . = ALIGN(4096); }
}
INSERT AFTER .data;
