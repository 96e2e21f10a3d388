;; A tiny device application: on start it sets up GPIO pin 2 as an output and
;; toggles it once, an LED saying hello. The GPIO host functions belong to the
;; "vrim_gpio" permission, which build.yaml declares.
(module
  (import "env" "vrim_gpio_init" (func $gpio_init (result i32)))
  (import "env" "vrim_gpio_configure" (func $gpio_configure (param i32 i32) (result i32)))
  (import "env" "vrim_gpio_pin_toggle" (func $gpio_pin_toggle (param i32) (result i32)))
  (memory (export "memory") 1)

  (global $led_pin i32 (i32.const 2))
  (global $output_mode i32 (i32.const 1))

  (func (export "on_init") (result i32)
    (if (i32.ne (call $gpio_init) (i32.const 0))
      (then (return (i32.const 1))))
    (drop (call $gpio_configure (global.get $led_pin) (global.get $output_mode)))
    (call $gpio_pin_toggle (global.get $led_pin))))
