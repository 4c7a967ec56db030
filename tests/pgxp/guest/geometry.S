# Projects four vertices with the GTE and carries each screen word through registers and memory
# into two flat triangles, which DMA channel 2 sends to the GPU as a linked list:
#
#   triangle 1: v0 (MFC2, SW, LW, SW), v1 (SWC2, LW, ADDU of the offset (+3, +5), SW),
#               v2 (MFC2, SW, then its x half rewritten by SH from a register put together
#               from the half's two bytes: the same integer, without its precision);
#   triangle 2: v3 (RTPS, SWC2, LW, SW), v0 again (a register move), v1 without the offset.
#
# Input word 0: 0 projects, builds and draws; 1 only draws the triangles built before.
# Input word 1: added to the camera's x translation.
# Results: word 0 the address of the linked list, words 1-3 the vertex words of triangle 1 and
# words 4-6 those of triangle 2, as drawn.
        .set    noat
        .text
        .globl  main
main:
        mfc0    $t0, $12                # CU2: the GTE is usable
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        lui     $t9, 0x8010
        lw      $t8, 0x100($t9)
        bnez    $t8, draw

        # The camera: rotation, translation (x moved by input word 1), screen offsets, H.
        la      $t0, scene
        lw      $t1, 0($t0)
        ctc2    $t1, $0
        lw      $t1, 4($t0)
        ctc2    $t1, $1
        lw      $t1, 8($t0)
        ctc2    $t1, $2
        lw      $t1, 12($t0)
        ctc2    $t1, $3
        lw      $t1, 16($t0)
        ctc2    $t1, $4
        lw      $t1, 20($t0)
        lw      $t2, 0x104($t9)
        addu    $t1, $t1, $t2
        ctc2    $t1, $5
        lw      $t1, 24($t0)
        ctc2    $t1, $6
        lw      $t1, 28($t0)
        ctc2    $t1, $7
        lw      $t1, 32($t0)
        ctc2    $t1, $24
        lw      $t1, 36($t0)
        ctc2    $t1, $25
        lw      $t1, 40($t0)
        ctc2    $t1, $26

        # v0, v1, v2 through RTPT.
        la      $t0, verts
        lwc2    $0, 0($t0)
        lwc2    $1, 4($t0)
        lwc2    $2, 8($t0)
        lwc2    $3, 12($t0)
        lwc2    $4, 16($t0)
        lwc2    $5, 20($t0)
        nop
        nop
        .word   0x4A280030              # RTPT
        nop
        nop

        la      $s0, tmp
        la      $s1, tri1
        la      $s2, tri2

        # v0: MFC2, SW, LW, SW.
        mfc2    $t1, $12
        sw      $t1, 0($s0)
        lw      $t2, 0($s0)
        sw      $t2, 8($s1)

        # v1: SWC2, LW, ADDU of the offset, SW.
        swc2    $13, 4($s0)
        lw      $t3, 4($s0)
        la      $t4, offset
        lw      $t4, 0($t4)
        addu    $t5, $t3, $t4
        sw      $t5, 12($s1)

        # v2: MFC2, SW; then SH of its x put together from its two bytes: the same integer, but
        # bytes carry no precision.
        mfc2    $t6, $14
        sw      $t6, 16($s1)
        lbu     $t7, 16($s1)
        lbu     $t8, 17($s1)
        sll     $t8, $t8, 8
        or      $t7, $t7, $t8
        sh      $t7, 16($s1)

        # v3 through RTPS: SWC2, LW, SW.
        lwc2    $0, 24($t0)
        lwc2    $1, 28($t0)
        nop
        nop
        .word   0x4A180001              # RTPS
        nop
        nop
        swc2    $14, 8($s0)
        lw      $t1, 8($s0)
        sw      $t1, 8($s2)

        # v0 again by a register move, v1 as loaded.
        addu    $t1, $t2, $zero
        sw      $t1, 12($s2)
        sw      $t3, 16($s2)

draw:
        la      $t0, env
        li      $t1, 0x00FFFFFF
        and     $t0, $t0, $t1
        lui     $t2, 0xBF80
        lw      $t3, 0x10F0($t2)        # DPCR: channel 2 on
        li      $t4, 0x00000800
        or      $t3, $t3, $t4
        sw      $t3, 0x10F0($t2)
        sw      $t0, 0x10A0($t2)        # MADR(2)
        sw      $zero, 0x10A4($t2)      # BCR(2)
        li      $t4, 0x01000401         # linked list, from RAM, start
        sw      $t4, 0x10A8($t2)        # CHCR(2)
wait:
        lw      $t4, 0x10A8($t2)
        lui     $t5, 0x0100
        and     $t4, $t4, $t5
        bnez    $t4, wait

        lui     $t9, 0x8010
        la      $t0, env
        sw      $t0, 0($t9)
        la      $s1, tri1
        la      $s2, tri2
        lw      $t1, 8($s1)
        sw      $t1, 4($t9)
        lw      $t1, 12($s1)
        sw      $t1, 8($t9)
        lw      $t1, 16($s1)
        sw      $t1, 12($t9)
        lw      $t1, 8($s2)
        sw      $t1, 16($t9)
        lw      $t1, 12($s2)
        sw      $t1, 20($t9)
        lw      $t1, 16($s2)
        sw      $t1, 24($t9)
        jr      $ra

        .data
        .align  2
# RT11RT12, RT13RT21, RT22RT23, RT31RT32, RT33, TRX, TRY, TRZ, OFX, OFY, H
scene:
        .word   0x00000F09, 0x00F00579, 0xFD6C0FC1, 0x02BEFA9C, 0x00000ED0
        .word   13, -7, 900
        .word   0x00A08000, 0x00784000, 300
# VXY, VZ of v0, v1, v2, v3
verts:
        .word   0xFFB0FF9C, 50, 0xFFC40078, -40, 0x006E001E, 70, 0x005FFFA6, -30
offset:
        .word   0x00050003
tmp:
        .word   0, 0, 0, 0
# The linked list: the drawing environment (draw area 0,0 - 1023,511, offset 0), then the two
# triangles (GP0 0x20, flat).
env:
        .word   tri1 - 0x7D000000       # 3 words, then tri1
        .word   0xE3000000, 0xE407FFFF, 0xE5000000
tri1:
        .word   tri2 - 0x7C000000       # 4 words, then tri2
        .word   0x2000FF00, 0, 0, 0
tri2:
        .word   0x04FFFFFF              # 4 words, the end
        .word   0x200000FF, 0, 0, 0
