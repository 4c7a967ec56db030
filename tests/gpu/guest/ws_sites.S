# One instruction of every kind of widescreen site and of draw-distance clamp sites, each labelled
# for the build's site-table writer (vsite__...), and screen-edge tests that only automatic
# recognition finds, backdrop preloads the backdrop recogniser finds, a branch on the GTE's NCLIP
# that a mod may name, and a call of a sprite-tagging function. Input word i (0x80100100 + 4i) is
# the operand of case i (inputs 60 and 61 are second operands), result word i (0x80100000 + 4i) its
# outcome; the test works out the outcomes of each mode.
#include "camera_column.inc"
        .set    noreorder
        .set    noat
        .text
        .globl  main
        .type   main, @function
main:
        mfc0    $t0, $12                        # CU2: the GTE is usable
        lui     $t1, 0x4000
        or      $t0, $t0, $t1
        mtc0    $t0, $12
        lui     $fp, 0x8010                     # results
        lui     $t9, 0x8010                     # inputs at +0x100
        .macro  operand i
        lw      $a0, 0x100 + 4 * \i($t9)
        .endm
        .macro  out i
        sw      $v0, 4 * \i($fp)
        .endm

        operand 0
vsite__slti__0:
        slti    $v0, $a0, 320
        out 0
        operand 1
vsite__slti_lower__1:
        slti    $v0, $a0, 0
        out 1
        operand 2
vsite__range__2:
        sltiu   $v0, $a0, 320
        out 2
        operand 3
vsite__bias__3:
        addiu   $v0, $a0, 10
        out 3
        operand 4
vsite__bias_lower__4:
        addiu   $v0, $a0, 10
        out 4
        operand 5
vsite__negsub__5:
        subu    $v0, $zero, $a0
        out 5
        operand 6
vsite__vxrange__6:
        sltiu   $v0, $a0, 320
        out 6
        operand 7
vsite__depth__7:
        slti    $v0, $a0, 300
        out 7
vsite__plane_nx__8:
        lw      $v0, 0x100 + 4 * 8($t9)
        out 8
vsite__xclip_load__9:
        lw      $v0, 0x100 + 4 * 9($t9)
        out 9
vsite__clip_edge_x_load__10:
        lh      $v0, 0x100 + 4 * 10($t9)
        out 10
        operand 11
        move    $v0, $zero
vsite__bltz__11:
        bltz    $a0, 1f
        nop
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 11
        operand 12
        move    $v0, $zero
vsite__bgez__12:
        bgez    $a0, 1f
        nop
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 12
        operand 13
        move    $v0, $zero
vsite__branch_keep__13:
        beq     $a0, $zero, 1f
        nop
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 13
        operand 14
vsite__keep__1__14:
        slti    $v0, $a0, 0
        out 14
        operand 15
        lw      $a1, 0x100 + 4 * 60($t9)
vsite__scale__rs__160__15:
        slt     $v0, $a0, $a1
        out 15
vsite__angle__16:
        addiu   $v0, $zero, 512
        out 16
vsite__signed_x_bound__17:
        addiu   $v0, $zero, -160
        out 17
vsite__signed_x_bound__18:
        ori     $v0, $zero, 160
        out 18
vsite__signed_x_bound__19:
        lui     $v0, 320
        out 19
        operand 20
        move    $v0, $zero
vsite__masked_reject__0x10__20:
        bne     $a0, $zero, 1f
        nop
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 20
        operand 21
vsite__backdrop__21:
        sh      $a0, 4 * 21($fp)
        operand 22
        lw      $a1, 0x100 + 4 * 61($t9)
vsite__clamp__4__1000__22:
        slt     $v0, $a0, $a1
        out 22
        operand 23                              # the guest's own test: keep when 724 or more
        lui     $a1, 0x8010                     # the object (register 5)
        ori     $a1, $a1, 0x0400
        addiu   $a2, $zero, 1100                # x, y, z (registers 6, 7, 8)
        addiu   $a3, $zero, 1000
        move    $t0, $zero
vsite__aspect_cone__23:
        slti    $v0, $a0, 724
        out 23
        operand 24
vsite__clamp__4__n50__24:
        addu    $v0, $a0, $zero
        out 24
# Screen-edge tests no label names, which automatic recognition finds: compares against the width
# (320, 321) beside one against the height (224), and a BLTZ guarding a width compare.
        operand 25
        slti    $v0, $a0, 321
        out 25
        operand 26
        sltiu   $v0, $a0, 320
        out 26
        operand 27
        sltiu   $v0, $a0, 224
        out 27
        operand 28
        move    $v0, $zero
        bltz    $a0, 1f
        slti    $t0, $a0, 321
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 28
# Backdrop preloads no label names, which the backdrop recogniser finds: two adds of the camera's
# column (camera_column.inc), 20 apart; once as two ADDIUs, once as a move and an ADDIU. An ADDU of
# two registers beside them is no site.
        camera_column $t4
        addiu   $v0, $t4, 10
        out 29
        addiu   $v1, $t4, 30
        sw      $v1, 4 * 30($fp)
        camera_column $t4
        addu    $v0, $t4, $zero
        out 31
        addiu   $v1, $t4, 20
        sw      $v1, 4 * 32($fp)
        addiu   $t5, $zero, 3
        addiu   $t6, $zero, 4
        addu    $v0, $t5, $t6
        out 33
# A load of the local viewport's width (culling mode: half the display widens while a split view
# is shown).
vsite__local_viewport_width__34:
        lw      $v0, 0x100 + 4 * 34($t9)
        out 34
# A back-face test after the GTE's NCLIP: no rotation or translation, H = 1000, the screen centre
# at 0, and the triangle (0, 0) (1100, 10) (3000, 20) at depth 1000, whose two right corners the
# GTE clamps to x 1023: the integer corners wind one way (MAC0 10230), the precise ones the other.
# Taken means front-facing. A mod's native-wide NCLIP site (nclip_bgtz, which the test looks up in
# the ELF) lets the precise sign decide.
        addiu   $t0, $zero, 0x1000
        ctc2    $t0, $0                         # R11 R12
        ctc2    $zero, $1
        ctc2    $t0, $2                         # R22 R23
        ctc2    $zero, $3
        ctc2    $t0, $4                         # R33
        ctc2    $zero, $5                       # TRX, TRY, TRZ
        ctc2    $zero, $6
        ctc2    $zero, $7
        ctc2    $zero, $24                      # OFX, OFY
        ctc2    $zero, $25
        addiu   $t0, $zero, 1000
        ctc2    $t0, $26                        # H
        mtc2    $zero, $0                       # V0 (0, 0, 1000)
        mtc2    $t0, $1
        lui     $t1, 10
        ori     $t1, $t1, 1100
        mtc2    $t1, $2                         # V1 (1100, 10, 1000)
        mtc2    $t0, $3
        lui     $t1, 20
        ori     $t1, $t1, 3000
        mtc2    $t1, $4                         # V2 (3000, 20, 1000)
        mtc2    $t0, $5
        nop
        .word   0x4A280030                      # RTPT
        nop
        nop
        .word   0x4B400006                      # NCLIP
        nop
        nop
        mfc2    $a0, $24                        # MAC0
        nop
        move    $v0, $zero
nclip_bgtz:                                     # (a local label: no function starts here)
        bgtz    $a0, 1f
        nop
        b       2f
        nop
1:      addiu   $v0, $zero, 1
2:      out 35
# A call of a function the profile lists for sprite tagging, with the sprite packet at 0x80100700.
        move    $t8, $ra
        lui     $a0, 0x8010
        jal     sprite_draw
        ori     $a0, $a0, 0x0700
        move    $ra, $t8
        jr      $ra
        nop
        .size   main, . - main

# void sprite_draw(u32 *packet): on the way in, translated code and shards tag the sprite at a0.
        .globl  sprite_draw
        .type   sprite_draw, @function
sprite_draw:
vsite__sprite_tag__draw:
        jr      $ra
        nop
        .size   sprite_draw, . - sprite_draw
